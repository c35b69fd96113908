// Test support for a secondary window on a GUI thread of the test's own: a
// stand-in main window in its message loop with the fonts and brushes the
// windows draw with, and steps of the test run on that thread.
#pragma once

#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/win32k/desktop_control.h"

namespace tamrel::winclient::testsupport {

// Runs the std::function the second parameter points to, then deletes it.
inline constexpr platform::UINT wmRunOnHostGui = platform::WM_APP + 60;

// For the stand-in main window's procedure: runs a step posted by
// runOnHostGui; false for any other message.
inline bool runPostedStep(platform::UINT message, platform::LPARAM second) {
  if (message != wmRunOnHostGui) return false;
  std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(second));
  (*step)();
  return true;
}

struct windowClassEntry {
  const char* name;
  platform::WNDPROC procedure;
};

// Starts gui: registers the host class and the windows' classes, makes the
// stand-in main window of the main window's size as app's hwnd, the fonts
// and brushes, publishes app and runs the message loop until WM_QUIT.
// Returns once the loop is about to run.
inline void startHostGui(std::thread& gui, guiApp& app, windowClassEntry host,
                         std::initializer_list<windowClassEntry> windows) {
  std::promise<void> ready;
  auto started = ready.get_future();
  gui = std::thread([&app, &ready, host, classes = std::vector<windowClassEntry>(windows)] {
    ASSERT_FALSE(registerWindowClass(host.name, host.procedure));
    for (const windowClassEntry& entry : classes) ASSERT_FALSE(registerWindowClass(entry.name, entry.procedure));
    auto made = createWindow(0, host.name, "host", platform::WS_OVERLAPPED | platform::WS_VISIBLE, 0, 0,
                             scaled(guiClientW), scaled(guiClientH), nullptr, 0);
    ASSERT_TRUE(made.has_value());
    app.hwnd = *made;
    app.fontBody = createFont(15, platform::FW_SEMIBOLD);
    app.fontSmall = createFont(12, platform::FW_NORMAL);
    app.fontPill = createFont(13, platform::FW_SEMIBOLD);
    rethemeBrushes(app);
    globalApp.store(&app);
    ready.set_value();
    messageLoop();
    releaseGDI(app);
  });
  ASSERT_EQ(started.wait_for(kGuiStepLimit), std::future_status::ready);
}

// Runs step on the GUI thread of app's main window and waits for it.
inline void runOnHostGui(const guiApp& app, const std::function<void()>& step) {
  std::promise<void> done;
  auto finished = done.get_future();
  auto* posted = new std::function<void()>([&step, &done] {
    step();
    done.set_value();
  });
  ASSERT_TRUE(platform::win32k::PostMessageW(app.hwnd, wmRunOnHostGui, 0, reinterpret_cast<platform::LPARAM>(posted)));
  ASSERT_EQ(finished.wait_for(kGuiStepLimit), std::future_status::ready);
}

}  // namespace tamrel::winclient::testsupport
