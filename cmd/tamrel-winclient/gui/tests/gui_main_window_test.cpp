// The main window on the simulated desktop: where its buttons sit at two
// DPIs, the hand cursor over the address bar, the theme and language
// buttons, and a minimised start.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/gui/gui_layout.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"

namespace tamrel::winclient {
namespace {

using testsupport::clientPlace;
using testsupport::GuiWindowTest;
namespace desk = platform::win32k;

// Brings the main window up on a simulated desktop, sends it clicks, mouse moves and clock steps,
// and checks what the desktop then reports about places, cursor, title, tray icon and timers.
// Settings that matter are written before StartGUI(), and Idle() lets the window handle an input
// before its effect is read. The theme and language tests also read the stored settings back, so a
// click has to reach the store as well as the window. The layout and theme tests take their cases
// from value tables, one test per row.
struct buttonPlaceCase {
  platform::UINT dpi;
  int clientWidth;
  int clientHeight;
  // id, left, top, right, bottom in client pixels
  std::vector<std::array<int, 5>> buttons;
};

class MainWindowLayoutTest : public GuiWindowTest, public ::testing::WithParamInterface<buttonPlaceCase> {};

TEST_P(MainWindowLayoutTest, ButtonsSitAtTheirPlacesInTheFixedClientArea) {
  const buttonPlaceCase& c = GetParam();
  StartGUI(c.dpi);
  desk::WindowInfo main;
  ASSERT_TRUE(desk::Describe(hwnd_, main));
  EXPECT_EQ(main.clientRect.right - main.clientRect.left, c.clientWidth);
  EXPECT_EQ(main.clientRect.bottom - main.clientRect.top, c.clientHeight);
  EXPECT_EQ(main.text, "Tamrel " + std::string(buildID));
  // The mask holds two bits that the expected value lacks, 0x00050000, so the comparison also
  // fails when a sizing border or a maximise box is added, not just when one of the wanted styles
  // is missing.
  EXPECT_EQ(main.style & 0x02CF0000u, 0x02CA0000u) << "a caption, a system menu and a minimise box, no sizing";

  // Update and Later are shown only with an offer; show them to see them placed.
  Share([](guiApp& app) { app.offer.Available = true; }, wmAppUpdate);
  for (const auto& [id, left, top, right, bottom] : c.buttons) {
    SCOPED_TRACE(id);
    platform::HWND button = Button(id);
    ASSERT_NE(button, nullptr);
    const platform::RECT place = clientPlace(hwnd_, button);
    EXPECT_EQ(place.left, left);
    EXPECT_EQ(place.top, top);
    EXPECT_EQ(place.right, right);
    EXPECT_EQ(place.bottom, bottom);
  }
}

// The places at 144 DPI are written out because they are not all 1.5 times those at 96. Button 101
// scales plainly, from 166 to 249, but the edges between 106 and 107 lie at 400 and 412, where 266
// and 274 times 1.5 would give 399 and 411.
INSTANTIATE_TEST_SUITE_P(
    Dpi, MainWindowLayoutTest,
    ::testing::Values(buttonPlaceCase{96,
                                      420,
                                      680,
                                      {{101, 16, 14, 166, 48},
                                       {105, 174, 14, 276, 48},
                                       {102, 284, 14, 404, 48},
                                       {103, 300, 58, 404, 90},
                                       {106, 24, 540, 266, 580},
                                       {107, 274, 540, 396, 580},
                                       {104, 24, 588, 396, 654}}},
                      buttonPlaceCase{144,
                                      630,
                                      1020,
                                      {{101, 24, 21, 249, 72},
                                       {105, 261, 21, 414, 72},
                                       {102, 426, 21, 606, 72},
                                       {103, 450, 87, 606, 135},
                                       {106, 36, 810, 400, 870},
                                       {107, 412, 810, 594, 870},
                                       {104, 36, 882, 594, 981}}}),
    [](const auto& info) { return "dpi" + std::to_string(info.param.dpi); });

TEST_F(GuiWindowTest, TheCursorIsAHandExactlyOverTheAddressBar) {
  StartGUI();
  const platform::HCURSOR hand = desk::LoadCursorW(nullptr, platform::IDC_HAND);
  const platform::HCURSOR arrow = desk::LoadCursorW(nullptr, platform::IDC_ARROW);
  // The bar is left 16, top 58, right 288, bottom 92; right and bottom are outside.
  const struct {
    platform::POINT at;
    bool onBar;
  } cases[] = {
      {{16, 58}, true}, {{150, 75}, true}, {{287, 91}, true},  {{15, 70}, false},
      {{288, 70}, false}, {{100, 57}, false}, {{100, 92}, false}, {{210, 200}, false},
  };
  // The points come in pairs around the edges: x 287 is on the bar and 288 is off it, y 91 is on
  // it and 92 is off it.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    ASSERT_TRUE(desk::MoveMouse(hwnd_, c.at));
    Idle();
    EXPECT_EQ(desk::CurrentCursor(), c.onBar ? hand : arrow);
    // The same point is put to the hit test directly, so the cursor and hitAddressBar() cannot
    // drift apart unnoticed.
    EXPECT_EQ(hitAddressBar(c.at.x, c.at.y), c.onBar);
  }
}

struct themeCycleCase {
  std::string start;
  std::vector<std::string> afterEachClick;
};

class ThemeButtonTest : public GuiWindowTest, public ::testing::WithParamInterface<themeCycleCase> {};

TEST_P(ThemeButtonTest, FiveClicksReturnToTheStartSavingAndPaintingEachTheme) {
  guiSettings settings;
  settings.Theme = GetParam().start;
  // Has to come before StartGUI(), because the first canvas check expects the window to open in
  // this theme.
  WriteSettings(settings);
  StartGUI();
  // Below the tint, away from the tree and the texts: only the canvas.
  const auto canvasAt = [this] { return Capture().at(4, 300); };
  // Goes through themeFor(), so a stored name without a theme of its own is compared with the
  // canvas of the theme it resolves to.
  EXPECT_EQ(canvasAt(), testsupport::pixelOf(themeFor(GetParam().start).BgCanvas));
  for (const std::string& expected : GetParam().afterEachClick) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(desk::ClickControl(Button(idBtnTheme)));
    Idle();
    EXPECT_EQ(StoredSettings().Theme, expected);
    EXPECT_EQ(canvasAt(), testsupport::pixelOf(themeFor(expected).BgCanvas));
  }
  // Compares with the resolved ID and not with the start name: for "sepia" the fifth click gives
  // "modernLandscape", which is what themeFor("sepia") yields, while "sepia" itself never comes
  // back.
  EXPECT_EQ(GetParam().afterEachClick.back(), themeFor(GetParam().start).ID);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ThemeButtonTest,
    ::testing::Values(
        themeCycleCase{"modernLandscape", {"ink", "celadon", "vermilion", "night", "modernLandscape"}},
        themeCycleCase{"night", {"modernLandscape", "ink", "celadon", "vermilion", "night"}},
        // A theme the table lacks starts in the first of the cycle.
        themeCycleCase{"sepia", {"ink", "celadon", "vermilion", "night", "modernLandscape"}}),
    [](const auto& info) { return info.param.start; });

TEST_F(GuiWindowTest, TheLanguageButtonSwitchesTheTitleAtOnceAndIsSaved) {
  StartGUI();
  // Two clicks make a full round, to Traditional Chinese and back to English. The build ID stays
  // in the title in both languages.
  const struct {
    std::string title;
    std::string storedLang;
  } afterEachClick[] = {{"塔默 " + std::string(buildID), "zh-Hant"}, {"Tamrel " + std::string(buildID), "en"}};
  for (const auto& expected : afterEachClick) {
    SCOPED_TRACE(expected.storedLang);
    ASSERT_TRUE(desk::ClickControl(Button(idBtnLang)));
    Idle();
    desk::WindowInfo main;
    ASSERT_TRUE(desk::Describe(hwnd_, main));
    EXPECT_EQ(main.text, expected.title);
    EXPECT_EQ(StoredSettings().Lang, expected.storedLang);
  }
}

TEST_F(GuiWindowTest, StartedMinimisedOnlyTheIconShowsUntilItIsClicked) {
  StartGUI(96, guiLaunch{.startMinimized = true});
  EXPECT_FALSE(Visible());
  // Asserted and not merely expected, since the next lines index the first icon. The icon belongs
  // to the main window, which therefore exists although it is hidden.
  ASSERT_EQ(desk::TrayIcons().size(), 1u);
  EXPECT_EQ(desk::TrayIcons()[0].hwnd, hwnd_);
  EXPECT_EQ(desk::TrayIcons()[0].tip, "Tamrel");

  ASSERT_TRUE(desk::ClickTrayIcon(hwnd_, trayIconID, platform::WM_LBUTTONUP));
  Idle();
  EXPECT_TRUE(Visible());
}

TEST_F(GuiWindowTest, StartedMinimisedTheOneSecondTimerRuns) {
  StartGUI(96, guiLaunch{.startMinimized = true});
  // The timer checks below say something about a hidden window only if it really is hidden at this
  // point.
  ASSERT_FALSE(Visible());
  const auto timers = desk::TimersOf(hwnd_);
  ASSERT_EQ(timers.size(), 1u) << "the traffic timer is set on the hidden window";
  EXPECT_EQ(timers[0].id, guiTimerID);
  EXPECT_EQ(timers[0].interval, std::chrono::milliseconds(guiTimerMS));

  // Each period the hidden window's loop takes the due timer, which sets it
  // one period ahead again; a timer nobody takes stays due.
  for (int period = 0; period < 3; ++period) {
    SCOPED_TRACE(period);
    // Moves the simulated clock by exactly one period, so the timer falls due without any real
    // waiting. Three rounds show that it keeps repeating after its first firing.
    desk::AdvanceClock(std::chrono::milliseconds(guiTimerMS));
    Idle();
    const auto after = desk::TimersOf(hwnd_);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].dueIn, std::chrono::milliseconds(guiTimerMS));
  }
}

}  // namespace
}  // namespace tamrel::winclient
