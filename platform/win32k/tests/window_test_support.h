// Test support for the window manager: a clean desktop per test, a window
// class whose procedure records every message it is handed (and lets a test
// answer some), and a thread that runs a message loop as a GUI thread does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/user.h"
#include "platform/winuser.h"

namespace tamrel::platform::window_test {

inline constexpr WCHAR kRecordingClass[] = u"TamrelRecordingWindow";
// Posted to a window of a LoopThread to end its loop.
inline constexpr UINT kStopLoop = WM_APP + 0x3F0;

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// What a test answers a message with instead of DefWindowProcW; nothing to
// pass it on.
using Answer = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }

  void Reset() {
    std::lock_guard lock(mu_);
    log_.clear();
    answer_ = nullptr;
  }

  void SetAnswer(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }

  // The messages of those kinds, in the order they came, as (window, message).
  std::vector<std::pair<HWND, UINT>> Of(const std::vector<UINT>& kinds) {
    std::lock_guard lock(mu_);
    std::vector<std::pair<HWND, UINT>> seen;
    for (const Received& r : log_) {
      if (std::find(kinds.begin(), kinds.end(), r.message) != kinds.end()) seen.emplace_back(r.hwnd, r.message);
    }
    return seen;
  }

  std::vector<Received> Where(UINT message) {
    std::lock_guard lock(mu_);
    std::vector<Received> seen;
    for (const Received& r : log_) {
      if (r.message == message) seen.push_back(r);
    }
    return seen;
  }

  static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Answer answer;
    {
      Recorder& self = Get();
      std::lock_guard lock(self.mu_);
      self.log_.push_back({hwnd, msg, wparam, lparam, GetCurrentThreadId()});
      answer = self.answer_;
    }
    if (msg == kStopLoop) {
      win32k::PostQuitMessage(0);
      return 0;
    }
    if (answer) {
      if (std::optional<LRESULT> result = answer(hwnd, msg, wparam, lparam)) return *result;
    }
    return win32k::DefWindowProcW(hwnd, msg, wparam, lparam);
  }

 private:
  std::mutex mu_;
  std::vector<Received> log_;
  Answer answer_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32k::ResetDesktop();
    Recorder::Get().Reset();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Recorder::Procedure;
    wc.lpszClassName = kRecordingClass;
    ASSERT_NE(win32k::RegisterClassExW(&wc), 0) << GetLastError();
  }

  void TearDown() override {
    win32k::ResetDesktop();
    Recorder::Get().Reset();
  }

  static HWND TopLevel(DWORD style = WS_OVERLAPPEDWINDOW, int width = 300, int height = 200,
                       HWND parent = nullptr) {
    return win32k::CreateWindowExW(0, kRecordingClass, u"top", style, 10, 20, width, height, parent, nullptr, nullptr,
                                   nullptr);
  }

  static HWND Child(HWND parent, int id, RECT at, const WCHAR* className = kRecordingClass, DWORD style = 0,
                    const WCHAR* text = u"child") {
    return win32k::CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, at.left, at.top,
                                   at.right - at.left, at.bottom - at.top, parent,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  }

  // Takes and dispatches everything the calling thread has to take (posted
  // messages, paints, due timers) until it would wait: another thread posts
  // a marker once this one is idle, so nothing waits for a message that
  // never comes. window is any window of this thread.
  static std::vector<MSG> Pump(HWND window) {
    constexpr UINT kMarker = WM_APP + 0x3FF;
    std::thread marker([window] {
      EXPECT_TRUE(win32k::WaitForIdle(window));
      EXPECT_TRUE(win32k::PostMessageW(window, kMarker, 0, 0));
    });
    std::vector<MSG> got;
    MSG msg{};
    while (win32k::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kMarker) {
      got.push_back(msg);
      win32k::DispatchMessageW(&msg);
    }
    marker.join();
    return got;
  }
};

// A GUI thread: makes its windows with setup, then runs the message loop
// until a kStopLoop reaches one of its recording windows.
class LoopThread {
 public:
  explicit LoopThread(std::function<HWND()> setup) {
    std::promise<std::pair<HWND, DWORD>> made;
    auto ready = made.get_future();
    thread_ = std::thread([setup = std::move(setup), &made] {
      HWND hwnd = setup();
      made.set_value({hwnd, GetCurrentThreadId()});
      MSG msg{};
      while (win32k::GetMessageW(&msg, nullptr, 0, 0) > 0) win32k::DispatchMessageW(&msg);
    });
    auto [hwnd, id] = ready.get();
    hwnd_ = hwnd;
    id_ = id;
  }
  ~LoopThread() { Stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    EXPECT_TRUE(win32k::PostMessageW(hwnd_, kStopLoop, 0, 0));
    thread_.join();
  }

  HWND hwnd() const { return hwnd_; }
  DWORD id() const { return id_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace tamrel::platform::window_test
