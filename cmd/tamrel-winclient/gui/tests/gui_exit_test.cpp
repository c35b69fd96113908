// Leaving the GUI through the tray menu: at once without a run, and only
// once a pending run has ended, without further input.
#include <optional>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"

namespace tamrel::winclient {
namespace {

using testsupport::GuiWindowTest;
namespace desk = platform::win32k;

TEST_F(GuiWindowTest, ExitWithoutARunDestroysTheWindowAndReturns) {
  StartGUI();
  ExitThroughTray();
  ASSERT_TRUE(GuiReturned());
  EXPECT_FALSE(desk::IsWindow(hwnd_));
  EXPECT_TRUE(desk::TrayIcons().empty());
}

TEST_F(GuiWindowTest, ExitWhileARunEndsWaitsForItsEndThenGoesWithoutInput) {
  StartGUI();
  StartPendingRun();
  std::optional<guiSignal> cancel;
  {
    std::lock_guard lock(app_->mu);
    cancel = app_->cancel;
  }

  ExitThroughTray();
  Idle();
  EXPECT_TRUE(cancel->closed()) << "the exit cancels the run";
  EXPECT_TRUE(desk::IsWindow(hwnd_));
  EXPECT_EQ(desk::TrayIcons().size(), 1u);
  // A second exit and a task's message meanwhile change nothing.
  ExitThroughTray();
  ASSERT_TRUE(desk::PostMessageW(hwnd_, wmAppAccount, 0, 0));
  Idle();
  EXPECT_TRUE(desk::IsWindow(hwnd_));
  EXPECT_FALSE(GuiReturnedAlready());

  EndPendingRun();
  ASSERT_TRUE(GuiReturned());
  EXPECT_FALSE(desk::IsWindow(hwnd_));
  EXPECT_TRUE(desk::TrayIcons().empty());
}

}  // namespace
}  // namespace tamrel::winclient
