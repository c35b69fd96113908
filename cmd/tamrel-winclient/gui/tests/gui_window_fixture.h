// Test support for the GUI on the simulated desktop: runGUI on a thread of
// the test with a state directory of its own and no settings file, the
// main window found once start-up has reached the message loop, the exit
// through the tray menu, and pixels and pictures of the window.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_main_window.h"
#include "cmd/tamrel-winclient/gui/gui_run.h"
#include "cmd/tamrel-winclient/gui/gui_settings_file.h"
#include "cmd/tamrel-winclient/gui/gui_tray.h"
#include "cmd/tamrel-winclient/gui/tests/gui_settings_file_turn.h"
#include "platform/drive_paths.h"
#include "platform/loader.h"
#include "platform/utf16.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/user.h"

namespace tamrel::winclient::testsupport {

namespace desk = platform::win32k;

// Bounds every wait for the GUI thread; a healthy GUI answers at once.
inline constexpr std::chrono::seconds kGuiStepLimit{10};

// The stand-in system libraries are bound once per process, so the system
// directory is set before any test runs.
class standinSystemDirectory : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv(platform::kSystemDirectoryVariable, TAMREL_STANDIN_PROGRAMS_DIR, 1); }
};
inline ::testing::Environment* const standinSystemDirectoryEnvironment =
    ::testing::AddGlobalTestEnvironment(new standinSystemDirectory);

// 0x00RRGGBB, as pictures hold pixels, of a COLORREF (0x00BBGGRR).
inline std::uint32_t pixelOf(platform::COLORREF colour) {
  return (platform::GetRValue(colour) << 16) | (platform::GetGValue(colour) << 8) | platform::GetBValue(colour);
}

// A client rectangle of a child, relative to its top-level window's client area.
inline platform::RECT clientPlace(platform::HWND window, platform::HWND child) {
  desk::WindowInfo top, inner;
  if (!desk::Describe(window, top) || !desk::Describe(child, inner)) return {};
  return {inner.screenRect.left - top.clientRect.left, inner.screenRect.top - top.clientRect.top,
          inner.screenRect.right - top.clientRect.left, inner.screenRect.bottom - top.clientRect.top};
}

class GuiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk::ResetDesktop();
    desk::ResetScript();
    desk::UseManualClock();
    // Under a configured drive root (the end-to-end tests make one) the
    // state directory is a drive path, as the connect chain checks it.
    const std::string driveRoot = platform::DriveRoot();
    std::string pattern = (driveRoot.empty() ? std::string("/tmp") : driveRoot + "/c") + "/tamrel-gui-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    stateDir_ = pattern;
    std::string stateDirText = pattern;
    if (!driveRoot.empty()) {
      const std::optional<std::u16string> drivePath = platform::WindowsPathOf(pattern);
      ASSERT_TRUE(drivePath.has_value());
      stateDirText = *platform::Utf16ToUtf8(drivePath->c_str());
    }
    previousStateDir_ = winStateDir();
    setWinStateDir(stateDirText);
    ASSERT_TRUE(settingsFile_.Take());
    SetLanguageFromFlag(langEnglish);
  }

  void TearDown() override {
    if (started_ && returned_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      EndPendingRun();
      ExitThroughTray();
    }
    if (gui_.joinable()) gui_.join();
    desk::ResetDesktop();
    desk::ResetScript();
    settingsFile_.Release();
    setWinStateDir(previousStateDir_);
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
    SetLanguageFromFlag(langEnglish);
  }

  // Settings the next start reads.
  void WriteSettings(const guiSettings& settings) { ASSERT_FALSE(saveSettingsFile(settingsFile_.path(), settings)); }
  guiSettings StoredSettings() const { return loadSettingsFile(settingsFile_.path()); }

  // Starts the GUI at the system DPI and waits until it sits in its message
  // loop with its window, buttons and icon made.
  void StartGUI(platform::UINT dpi = 96, guiLaunch launch = {}) {
    desk::SetSystemDpi(dpi);
    started_ = true;
    std::promise<void> returned;
    returned_ = returned.get_future();
    gui_ = std::thread([launch, returned = std::move(returned)]() mutable {
      runGUI(launch);
      returned.set_value();
    });
    const auto deadline = std::chrono::steady_clock::now() + kGuiStepLimit;
    while (desk::TrayIcons().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(desk::TrayIcons().empty()) << "the GUI did not register its icon";
    hwnd_ = desk::FindWindowOf(mainWindowClass);
    ASSERT_NE(hwnd_, nullptr);
    app_ = globalApp.load();
    ASSERT_NE(app_, nullptr);
    Idle();
  }

  void Idle() { ASSERT_TRUE(desk::WaitForIdle(hwnd_)); }

  // Changes what background tasks share, then tells the window as they do.
  void Share(const std::function<void(guiApp&)>& change, platform::UINT message = wmAppSession) {
    {
      std::lock_guard lock(app_->mu);
      change(*app_);
    }
    ASSERT_TRUE(desk::PostMessageW(hwnd_, message, 0, 0));
    Idle();
  }

  // A connect run that has not ended yet, as the connect task leaves it.
  void StartPendingRun() {
    std::lock_guard lock(app_->mu);
    app_->cancel.emplace();
    app_->sessionDone.emplace();
  }
  // The run ends as finishSession ends it: its signal closes, then the
  // window is told.
  void EndPendingRun() {
    if (app_ == nullptr) return;
    {
      std::lock_guard lock(app_->mu);
      if (!app_->sessionDone || app_->sessionDone->closed()) return;
      app_->sessionDone->close();
    }
    desk::PostMessageW(hwnd_, wmAppSession, 0, 0);
  }

  void RightClickMenu(platform::UINT_PTR choice) {
    ClickMenu(choice);
    Idle();
  }
  // The exit may destroy the window: the caller waits for what it expects.
  void ExitThroughTray() { ClickMenu(idTrayExit); }

  void ClickMenu(platform::UINT_PTR choice) {
    desk::QueueMenuChoice(choice);
    ASSERT_TRUE(desk::ClickTrayIcon(hwnd_, trayIconID, platform::WM_RBUTTONUP));
  }

  // Waits for runGUI to return.
  bool GuiReturned() { return returned_.wait_for(kGuiStepLimit) == std::future_status::ready; }
  // Whether runGUI has returned by now, without waiting.
  bool GuiReturnedAlready() { return returned_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  bool Visible() {
    desk::WindowInfo info;
    return desk::Describe(hwnd_, info) && info.visible;
  }

  desk::Picture Capture(const std::string& screenName = "") {
    desk::Picture picture;
    EXPECT_TRUE(desk::CaptureWindow(hwnd_, picture));
    if (!screenName.empty()) {
      const std::filesystem::path folder = std::filesystem::path(TAMREL_BINARY_DIR) / "screens" / "gui";
      std::filesystem::create_directories(folder);
      EXPECT_TRUE(desk::SaveWindowPng(hwnd_, (folder / (screenName + ".png")).string()));
    }
    return picture;
  }

  platform::HWND Button(int id) const { return desk::FindControl(hwnd_, id); }

  platform::HWND hwnd_ = nullptr;
  guiApp* app_ = nullptr;
  std::filesystem::path stateDir_;
  std::string previousStateDir_;
  settingsFileForTest settingsFile_;

 private:
  bool started_ = false;
  std::thread gui_;
  std::future<void> returned_;
};

}  // namespace tamrel::winclient::testsupport
