// Test support for the script's areas (menus, message boxes, the clipboard,
// the notification area): the stand-in libraries bound by name as the GUI
// binds them, a clean desktop and script per test, and a top-level window on
// the test thread whose procedure keeps the messages it is sent.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/bound_proc.h"
#include "platform/loader.h"
#include "platform/shellapi.h"
#include "platform/winbase.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/user.h"
#include "platform/winuser.h"

namespace tamrel::platform::script_test {

// The calls under test, through the libraries a program loads.
inline BoundProc<decltype(win32::CreatePopupMenu)> createPopupMenu{u"user32.dll", "CreatePopupMenu"};
inline BoundProc<decltype(win32::AppendMenuW)> appendMenu{u"user32.dll", "AppendMenuW"};
inline BoundProc<decltype(win32::TrackPopupMenu)> trackPopupMenu{u"user32.dll", "TrackPopupMenu"};
inline BoundProc<decltype(win32::DestroyMenu)> destroyMenu{u"user32.dll", "DestroyMenu"};
inline BoundProc<decltype(win32::MessageBoxW)> messageBox{u"user32.dll", "MessageBoxW"};
inline BoundProc<decltype(win32::OpenClipboard)> openClipboard{u"user32.dll", "OpenClipboard"};
inline BoundProc<decltype(win32::CloseClipboard)> closeClipboard{u"user32.dll", "CloseClipboard"};
inline BoundProc<decltype(win32::EmptyClipboard)> emptyClipboard{u"user32.dll", "EmptyClipboard"};
inline BoundProc<decltype(win32::SetClipboardData)> setClipboardData{u"user32.dll", "SetClipboardData"};
inline BoundProc<decltype(win32::GetClipboardData)> getClipboardData{u"user32.dll", "GetClipboardData"};
inline BoundProc<decltype(win32::IsClipboardFormatAvailable)> isClipboardFormatAvailable{u"user32.dll",
                                                                                         "IsClipboardFormatAvailable"};
inline BoundProc<decltype(win32::Shell_NotifyIconW)> shellNotifyIcon{u"shell32.dll", "Shell_NotifyIconW"};
inline BoundProc<decltype(win32::GlobalAlloc)> globalAlloc{u"kernel32.dll", "GlobalAlloc"};
inline BoundProc<decltype(win32::GlobalLock)> globalLock{u"kernel32.dll", "GlobalLock"};
inline BoundProc<decltype(win32::GlobalUnlock)> globalUnlock{u"kernel32.dll", "GlobalUnlock"};
inline BoundProc<decltype(win32::GlobalFree)> globalFree{u"kernel32.dll", "GlobalFree"};
inline BoundProc<decltype(win32::GlobalSize)> globalSize{u"kernel32.dll", "GlobalSize"};
inline BoundProc<decltype(win32::GetLastError)> getLastError{u"kernel32.dll", "GetLastError"};
inline BoundProc<decltype(win32::SetLastError)> setLastError{u"kernel32.dll", "SetLastError"};

inline constexpr WCHAR kClassName[] = u"TamrelScriptTestWindow";

struct SentMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(kSystemDirectoryVariable, TAMREL_STANDIN_PROGRAMS_DIR, 1);
    win32k::ResetDesktop();
    win32k::ResetScript();
    {
      std::lock_guard lock(sentMu_);
      sent_.clear();
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ScriptTest::Procedure;
    wc.lpszClassName = kClassName;
    ASSERT_NE(win32k::RegisterClassExW(&wc), 0) << GetLastError();
    hwnd_ = NewWindow();
    ASSERT_NE(hwnd_, nullptr) << GetLastError();
  }

  void TearDown() override {
    win32k::ResetScript();
    win32k::ResetDesktop();
  }

  static HWND NewWindow() {
    return win32k::CreateWindowExW(0, kClassName, u"script test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                   nullptr, nullptr);
  }

  // A window that was, and is no more.
  static HWND DeadWindow() {
    HWND hwnd = NewWindow();
    EXPECT_TRUE(win32k::DestroyWindow(hwnd));
    return hwnd;
  }

  // The messages the test thread's queue holds for hwnd, up to a marker
  // posted behind them, so nothing waits for a message that never comes.
  static std::vector<MSG> DrainQueue(HWND hwnd) {
    constexpr UINT kMarker = WM_APP + 0x3FF;
    EXPECT_TRUE(win32k::PostMessageW(hwnd, kMarker, 0, 0));
    std::vector<MSG> got;
    MSG msg{};
    while (win32k::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kMarker) {
      if (msg.hwnd == hwnd) got.push_back(msg);
    }
    return got;
  }

  // The messages the window's procedure was handed, in order, of those kinds.
  static std::vector<UINT> SentOf(const std::vector<UINT>& kinds) {
    std::lock_guard lock(sentMu_);
    std::vector<UINT> seen;
    for (const auto& m : sent_) {
      if (std::find(kinds.begin(), kinds.end(), m.message) != kinds.end()) seen.push_back(m.message);
    }
    return seen;
  }

  static std::vector<SentMessage> SentAll() {
    std::lock_guard lock(sentMu_);
    return sent_;
  }

  HWND hwnd_ = nullptr;

 private:
  static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    {
      std::lock_guard lock(sentMu_);
      sent_.push_back({msg, wparam, lparam});
    }
    return win32k::DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  static inline std::mutex sentMu_;
  static inline std::vector<SentMessage> sent_;
};

}  // namespace tamrel::platform::script_test
