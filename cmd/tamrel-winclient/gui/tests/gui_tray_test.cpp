// The notification-area icon: its image, its menu by phase, and hiding the
// main window to it and bringing it back.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/gui/gui_tray.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/win32k/gdi.h"

namespace tamrel::winclient {
namespace {

using testsupport::GuiWindowTest;
namespace desk = platform::win32k;

TEST_F(GuiWindowTest, TheIconIsTheGreenTreeOnTheDarkSquare) {
  StartGUI();
  const std::vector<desk::TrayIcon> icons = desk::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, trayIconID);
  EXPECT_EQ(icons[0].callbackMessage, wmAppTray);
  ASSERT_NE(icons[0].icon, nullptr);

  platform::ICONINFO info{};
  ASSERT_TRUE(desk::GetIconInfo(icons[0].icon, &info));
  EXPECT_TRUE(info.fIcon);
  EXPECT_NE(info.hbmMask, nullptr);
  ASSERT_NE(info.hbmColor, nullptr);
  platform::HDC dc = desk::CreateCompatibleDC(nullptr);
  platform::HGDIOBJ previous = desk::SelectObject(dc, info.hbmColor);
  EXPECT_EQ(desk::GetPixel(dc, 0, 0), trayIconBg);
  EXPECT_EQ(desk::GetPixel(dc, trayIconSize - 1, trayIconSize - 1), trayIconBg);

  // A row through the trunk, below the branches and above the roots.
  std::string row;
  for (int x = 0; x < trayIconSize; ++x) {
    const platform::COLORREF pixel = desk::GetPixel(dc, x, 23);
    EXPECT_TRUE(pixel == trayIconBg || pixel == trayIconInk) << "x " << x;
    row += pixel == trayIconInk ? '#' : '.';
  }
  EXPECT_NE(row.find("###"), std::string::npos) << row;
  EXPECT_EQ(std::count(row.begin(), row.end(), '#'), 3) << "the trunk is 3 pixels wide: " << row;
  // The top of the stem and its leaf sit on the middle column.
  EXPECT_EQ(desk::GetPixel(dc, 16, 2), trayIconInk);

  desk::SelectObject(dc, previous);
  desk::DeleteDC(dc);
  desk::DeleteObject(info.hbmColor);
  desk::DeleteObject(info.hbmMask);
}

TEST_F(GuiWindowTest, TheMenusSecondItemDisconnectsOnlyWhileConnected) {
  StartGUI();
  const struct {
    guiPhase phase;
    std::string second;
  } cases[] = {
      {guiPhaseReady, "Connect"},
      {guiPhaseConnecting, "Connect"},
      {guiPhaseConnected, "Disconnect"},
      {guiPhaseFailed, "Connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    Share([&](guiApp& app) { app.fsm.phase = c.phase; });
    RightClickMenu(0);
    const std::vector<desk::ShownMenu> menus = desk::MenusShown();
    ASSERT_FALSE(menus.empty());
    const desk::ShownMenu& menu = menus.back();
    EXPECT_EQ(menu.owner, hwnd_);
    EXPECT_EQ(menu.flags, 0x0182u);
    ASSERT_EQ(menu.items.size(), 4u);
    EXPECT_EQ(menu.items[0].id, idTrayShow);
    EXPECT_EQ(menu.items[0].text, "Show main window");
    EXPECT_EQ(menu.items[1].id, idTrayToggle);
    EXPECT_EQ(menu.items[1].text, c.second);
    EXPECT_NE(menu.items[2].flags & platform::MF_SEPARATOR, 0u);
    EXPECT_EQ(menu.items[3].id, idTrayExit);
    EXPECT_EQ(menu.items[3].text, "Exit");
    // Dismissed: nothing happens.
    EXPECT_TRUE(Visible());
  }
  Share([](guiApp& app) { app.fsm.phase = guiPhaseReady; });
}

TEST_F(GuiWindowTest, CloseHidesToTheTrayWithOneBalloonAndTheIconBringsItBack) {
  StartGUI();
  const struct {
    const char* name;
    platform::UINT mouse;  // 0: the menu's "Show main window"
  } restoreWays[] = {
      {"left click", platform::WM_LBUTTONUP},
      {"double click", platform::WM_LBUTTONDBLCLK},
      {"show main window", 0},
  };
  for (const auto& way : restoreWays) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(desk::PostMessageW(hwnd_, platform::WM_CLOSE, 0, 0));
    Idle();
    EXPECT_TRUE(desk::IsWindow(hwnd_));
    EXPECT_FALSE(Visible());
    if (way.mouse != 0) {
      ASSERT_TRUE(desk::ClickTrayIcon(hwnd_, trayIconID, way.mouse));
      Idle();
    } else {
      RightClickMenu(idTrayShow);
    }
    EXPECT_TRUE(Visible());
  }
  const std::vector<desk::Balloon> balloons = desk::BalloonsShown();
  ASSERT_EQ(balloons.size(), 1u) << "only the first hide says so";
  EXPECT_EQ(balloons[0].hwnd, hwnd_);
  EXPECT_EQ(balloons[0].title, "Tamrel");
  EXPECT_EQ(balloons[0].text, "Tamrel keeps running in the tray. Use the tray menu to exit.");
  EXPECT_EQ(balloons[0].infoFlags, platform::NIIF_INFO);
}

}  // namespace
}  // namespace tamrel::winclient
