// What the main window paints, read back from its pixels: the tint, the
// tree mark in its box and in the phase's tone, the status word's band, the
// account summary's lines, the version line against the update buttons, and
// the button painter's colours by group and state.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/gui/gui_button_painter.h"
#include "cmd/tamrel-winclient/gui/gui_layout.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/win32k/gdi.h"

namespace tamrel::winclient {
namespace {

using testsupport::clientPlace;
using testsupport::GuiWindowTest;
using testsupport::pixelOf;
namespace desk = platform::win32k;

// Puts the main window into a chosen state, captures it as a picture and checks where pixels of
// given colours lie. The box type collects the extent of matching pixels; pixelsOf() looks for one
// exact colour and pixelsOtherThan() for whatever is not the background, and the tests compare the
// resulting edges with the layout. State is changed through Share() and the picture is taken
// afterwards, so a check sees the window as painted from that state. The last two tests leave the
// window's own painting aside: one calls the button painter on a bitmap, the other asks for button
// labels as plain text.
struct box {
  // The edges start inverted, so the first add() sets all four: after add(5, 7) left and right are
  // both 5. While count is 0 the edges mean nothing, so tests that use them check count first.
  int left = INT_MAX;
  int top = INT_MAX;
  int right = INT_MIN;  // inclusive
  int bottom = INT_MIN;
  int count = 0;

  void add(int x, int y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    ++count;
  }
};

// Where the pixels of exactly colour lie within the rows top..bottom − 1.
box pixelsOf(const desk::Picture& picture, std::uint32_t colour, int top = 0, int bottom = INT_MAX) {
  box found;
  // Clamped at both ends, so the default arguments scan the whole picture.
  for (int y = std::max(0, top); y < std::min(picture.height, bottom); ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.at(x, y) == colour) found.add(x, y);
    }
  }
  return found;
}

// Where the pixels that differ from background lie within the rows top..bottom − 1.
box pixelsOtherThan(const desk::Picture& picture, std::uint32_t background, int top, int bottom, int left = 0,
                    int right = INT_MAX) {
  box found;
  // The rows are used as given, unlike in pixelsOf(), so callers must pass rows inside the
  // picture. The right edge alone is cut to the picture's width.
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < std::min(picture.width, right); ++x) {
      if (picture.at(x, y) != background) found.add(x, y);
    }
  }
  return found;
}

// The theme expected wherever a test starts the window without writing settings first.
const guiTheme& defaultTheme() { return themeFor(defaultThemeID); }

// The tree's right and bottom are the last pixels inside it, while statusBottom and versionBottom
// are the first rows below their bands. The initialisers are positional, so the order of the
// fields matters.
struct renderCase {
  platform::UINT dpi;
  int width;
  // The tree's box (inclusive) and centre.
  int treeLeft, treeTop, treeRight, treeBottom, treeCentreX;
  // The status word's band and the version line's rows.
  int statusTop, statusBottom, versionTop, versionBottom;
};

class MainWindowRenderTest : public GuiWindowTest, public ::testing::WithParamInterface<renderCase> {};

TEST_P(MainWindowRenderTest, TintTreeStatusAndVersionLineSitWhereTheyBelong) {
  const renderCase& c = GetParam();
  StartGUI(c.dpi);
  const guiTheme& theme = defaultTheme();
  const desk::Picture picture = Capture("main-ready-" + std::to_string(c.dpi) + "dpi");
  ASSERT_EQ(picture.width, c.width);

  // 16 bands of 15 unscaled pixels, from 6 % accent down to almost none.
  for (int band = 0; band < 16; ++band) {
    SCOPED_TRACE(band);
    // Falls by a sixteenth of 6 % per band: band 0 has 0.06, band 8 has 0.03 and band 15 has
    // 0.00375. The sampled row is the middle of the band, 7 for the first and 232 for the last.
    const double alpha = (1 - band * 0.0625) * 0.06;
    EXPECT_EQ(picture.at(2, band * 15 + 7), pixelOf(blendColor(theme.BgCanvas, theme.Accent, alpha)));
  }
  const std::uint32_t canvas = pixelOf(theme.BgCanvas);
  // Row 242, just below the last band, which ends at row 239.
  EXPECT_EQ(picture.at(2, 16 * 15 + 2), canvas);

  // Searches the full width and on down to the status band, wider than the tree's own box, so a
  // mark that spills over the box's sides or bottom is found and fails the edge checks below.
  const box tree = pixelsOf(picture, pixelOf(theme.InkTertiary), c.treeTop, c.statusTop);
  ASSERT_GT(tree.count, 100);
  EXPECT_GE(tree.left, c.treeLeft);
  EXPECT_LE(tree.right, c.treeRight);
  EXPECT_GE(tree.top, c.treeTop);
  EXPECT_LE(tree.bottom, c.treeBottom);
  EXPECT_NEAR((tree.left + tree.right) / 2.0, c.treeCentreX, 1.0);

  // Nothing between the tree and the status word, nor right below the word.
  EXPECT_EQ(pixelsOtherThan(picture, canvas, c.treeBottom + 1, c.statusTop).count, 0);
  // These eight rows separate the status word from the failure text; at 96 DPI they are rows 364
  // to 371.
  EXPECT_EQ(pixelsOtherThan(picture, canvas, c.statusBottom, c.statusBottom + 8).count, 0);
  const box status = pixelsOtherThan(picture, canvas, c.statusTop, c.statusBottom);
  ASSERT_GT(status.count, 0);
  // The centre is taken from the inked pixels, which need not fill the text's own width evenly,
  // hence the tolerance of 2.
  EXPECT_NEAR((status.left + status.right) / 2.0, c.width / 2.0, 2.0);

  // "No node configured" in the tertiary ink, inside the address bar.
  const platform::RECT bar = addressBarRect(c.width);
  const box address = pixelsOf(picture, pixelOf(theme.InkTertiary), bar.top, bar.bottom);
  ASSERT_GT(address.count, 0);
  EXPECT_GE(address.left, bar.left);
  // bar.right is the first column outside the bar, while address.right is the last inked one, so
  // the comparison is strict.
  EXPECT_LT(address.right, bar.right);

  const box version = pixelsOtherThan(picture, canvas, c.versionTop, c.versionBottom);
  ASSERT_GT(version.count, 0) << "the version line is drawn while no offer exists";
  EXPECT_NEAR((version.left + version.right) / 2.0, c.width / 2.0, 2.0);
}

// The inclusive edges at 144 DPI come from the outer edge: the tree ends before column 270 at 96
// DPI, 270 × 1.5 is 405, and the last column inside is 404.
INSTANTIATE_TEST_SUITE_P(Dpi, MainWindowRenderTest,
                         ::testing::Values(renderCase{96, 420, 151, 105, 269, 295, 210, 320, 364, 548, 572},
                                           renderCase{144, 630, 226, 157, 404, 443, 315, 480, 546, 822, 858}),
                         [](const auto& info) { return "dpi" + std::to_string(info.param.dpi); });

TEST_F(GuiWindowTest, TheTreeTakesTheToneOfThePhase) {
  StartGUI();
  const guiTheme& theme = defaultTheme();
  // Ready and failed share a tone. As failed comes after connected, its row shows that the tree
  // gives up the accent colour again.
  const struct {
    guiPhase phase;
    platform::COLORREF tone;
    const char* name;
  } cases[] = {
      {guiPhaseReady, theme.InkTertiary, "ready"},
      {guiPhaseConnecting, theme.Warning, "connecting"},
      {guiPhaseConnected, theme.Accent, "connected"},
      {guiPhaseFailed, theme.InkTertiary, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the phase directly, so no connection is attempted.
    Share([&](guiApp& app) { app.fsm.phase = c.phase; });
    const desk::Picture picture = Capture(std::string("main-") + c.name);
    // Inside the tree's box only; the buttons have colours of their own.
    const box tone = pixelsOf(picture, pixelOf(c.tone), 105, 296);
    EXPECT_GT(tone.count, 100);
    EXPECT_GE(tone.left, 151);
    EXPECT_LE(tone.right, 269);
  }
}

TEST_F(GuiWindowTest, AFailureIsWrittenInDangerBelowTheStatusWordOnlyWhileFailed) {
  StartGUI();
  const guiTheme& theme = defaultTheme();
  const std::uint32_t danger = pixelOf(theme.Danger);
  classifiedError failure;
  // Both languages are filled in, as the painter picks one by the display language.
  failure.En = "The server did not answer.";
  failure.Zh = "伺服器沒有回應。";
  Share([&](guiApp& app) {
    app.fsm.phase = guiPhaseFailed;
    app.fsm.fail = failure;
  });
  const box text = pixelsOf(Capture("main-failed-text"), danger);
  // Has to hold before the edges are read, since an empty box would give meaningless ones.
  ASSERT_GT(text.count, 0);
  EXPECT_GE(text.top, 372);
  EXPECT_LT(text.bottom, 436);
  EXPECT_GE(text.left, 24);
  EXPECT_LT(text.right, 420 - 24);

  // Changes the phase alone and leaves the failure stored, which proves that the painter goes by
  // the phase and not by whether a failure is present.
  Share([](guiApp& app) { app.fsm.phase = guiPhaseReady; });
  EXPECT_EQ(pixelsOf(Capture(), danger).count, 0) << "the failure goes with the phase";
}

TEST_F(GuiWindowTest, WhileConnectingTheConnectButtonIsDrawnDisabled) {
  StartGUI();
  Share([](guiApp& app) { app.fsm.phase = guiPhaseConnecting; });
  desk::WindowInfo connect;
  ASSERT_TRUE(desk::Describe(Button(idBtnConnect), connect));
  EXPECT_FALSE(connect.enabled);

  const guiTheme& theme = defaultTheme();
  const desk::Picture picture = Capture("main-connecting");
  const platform::RECT place = clientPlace(hwnd_, Button(idBtnConnect));
  const int middleY = (place.top + place.bottom) / 2;
  // Twelve pixels in from the left is past the border and, as the label is centred, clear of the
  // text. At 96 DPI this is the point (36, 621).
  EXPECT_EQ(picture.at(place.left + 12, middleY), pixelOf(theme.Hairline)) << "the disabled fill";
  EXPECT_EQ(picture.at((place.left + place.right) / 2, place.top), pixelOf(theme.Accent)) << "the border stays";
  // Leaves out the top and bottom rows, where the border runs.
  const box label = pixelsOf(picture, pixelOf(theme.InkTertiary), place.top + 1, place.bottom - 1);
  EXPECT_GT(label.count, 0);
  EXPECT_GT(label.left, place.left);
  EXPECT_LT(label.right, place.right);

  Share([](guiApp& app) { app.fsm.phase = guiPhaseReady; });
  ASSERT_TRUE(desk::Describe(Button(idBtnConnect), connect));
  EXPECT_TRUE(connect.enabled);
  // The same pixel as before, now in the enabled fill, so the button was repainted and not merely
  // enabled.
  EXPECT_EQ(Capture().at(place.left + 12, middleY), pixelOf(theme.Accent));
}

TEST_F(GuiWindowTest, AnOfferReplacesTheVersionLineWithUpdateAndLater) {
  StartGUI();
  const guiTheme& theme = defaultTheme();
  const std::uint32_t canvas = pixelOf(theme.BgCanvas);
  // A button that cannot be described counts as not shown.
  const auto shown = [](platform::HWND button) {
    desk::WindowInfo info;
    return desk::Describe(button, info) && info.visible;
  };
  EXPECT_FALSE(shown(Button(idBtnUpdate)));
  EXPECT_FALSE(shown(Button(idBtnUpdateLater)));

  Share(
      [](guiApp& app) {
        app.offer.Available = true;
        app.offer.LatestVersion = "2027010100001";
      },
      wmAppUpdate);
  EXPECT_TRUE(shown(Button(idBtnUpdate)));
  EXPECT_TRUE(shown(Button(idBtnUpdateLater)));
  desk::Picture picture = Capture("main-offer");
  const platform::RECT update = clientPlace(hwnd_, Button(idBtnUpdate));
  EXPECT_EQ(picture.at(update.left + 4, (update.top + update.bottom) / 2), pixelOf(theme.Accent));
  // The gap between the two buttons shows no version text.
  const platform::RECT later = clientPlace(hwnd_, Button(idBtnUpdateLater));
  // The buttons span rows 540 to 579 and so cover the version line's rows 548 to 571. Between them
  // just the columns 266 to 273 stay open, where leftover text would show through.
  EXPECT_EQ(pixelsOtherThan(picture, canvas, 548, 572, update.right, later.left).count, 0);

  // An empty offer must hide both buttons and bring the version line back without a restart.
  Share([](guiApp& app) { app.offer = {}; }, wmAppUpdate);
  EXPECT_FALSE(shown(Button(idBtnUpdate)));
  EXPECT_FALSE(shown(Button(idBtnUpdateLater)));
  picture = Capture();
  EXPECT_GT(pixelsOtherThan(picture, canvas, 548, 572).count, 0) << "the version line is back";
}

struct summaryCase {
  const char* name;
  accountView view;
  std::size_t lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// summaryCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const summaryCase& c, std::ostream* out) { *out << c.name; }

class SummaryLinesTest : public GuiWindowTest, public ::testing::WithParamInterface<summaryCase> {};

// One line per summary text, from 452 down in steps of 26, and nothing more
// down to the version line. A full summary runs on over the version line's
// rows and under the Connect button, where the layout puts it; the lines
// the button covers are not looked for.
TEST_P(SummaryLinesTest, OneLinePerSummaryTextFrom452In26PixelSteps) {
  const summaryCase& c = GetParam();
  // Checks the number of texts before any painting, so a wrong count is not mistaken for a drawing
  // error.
  ASSERT_EQ(c.view.summaryLines().size(), c.lines);
  StartGUI();
  // The start-up account reading would write over the view.
  joinGuiTasks();
  Share([&c](guiApp& app) { app.acct = c.view; });
  const desk::Picture picture = Capture(std::string("main-summary-") + c.name);
  const std::uint32_t ink = pixelOf(defaultTheme().InkSecondary);
  const platform::RECT connect = clientPlace(hwnd_, Button(idBtnConnect));
  for (std::size_t i = 0; i < c.lines; ++i) {
    const int top = 452 + 26 * static_cast<int>(i);
    if (top + 22 > connect.top) break;
    EXPECT_GT(pixelsOf(picture, ink, top, top + 22).count, 0) << "line " << i;
  }
  const int afterLast = 452 + 26 * static_cast<int>(c.lines);
  // One line gives 478 and two give 504, so the rows from there to 547 must be free of ink. Eight
  // lines give 660, past the version line, and there is nothing left to check.
  if (afterLast < 548) {
    EXPECT_EQ(pixelsOf(picture, ink, afterLast, 548).count, 0) << "no line below the last";
  }
}

accountView signedIn() { return accountView{.SignedIn = true, .Email = "member@example.test"}; }
accountView failedReading() {
  accountView view = signedIn();
  view.FetchErr = failInternal("no reading");
  return view;
}
// Fills in the quota, plan, traffic and dedicated parts together, for the eight lines that run on
// past the version line.
accountView everyLine() {
  accountView view = signedIn();
  view.QuotaOK = true;
  view.QuotaUsed = 60;
  view.QuotaDaily = 3600;
  view.SubState = "active";
  view.TierLine = "Plan: Premium";
  view.TrafficLine = "Monthly traffic: 1.00 MiB / 10.00 GiB";
  view.OverQuotaLine = "Over quota: policy active";
  view.DedicatedLine = "Dedicated IP: 203.0.113.7";
  view.DedicatedBWLine = "Dedicated bandwidth: 100 Mbps (guaranteed)";
  return view;
}

INSTANTIATE_TEST_SUITE_P(Views, SummaryLinesTest,
                         ::testing::Values(summaryCase{"signed-out", accountView{}, 1},
                                           summaryCase{"reading-failed", failedReading(), 2},
                                           summaryCase{"every-line", everyLine(), 8}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows no hyphens in parameter names, so "signed-out"
                           // becomes "signed_out" here; the picture's file name keeps the hyphen.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The painter on its own, into a bitmap: fill, border and label colours by
// group and state.
TEST_F(GuiWindowTest, TheButtonPainterColoursFollowGroupAndState) {
  StartGUI();
  const guiTheme& theme = defaultTheme();
  // A separate app with fonts of its own, so the painter is tried without touching the running
  // window's objects. It is released at the end of the test.
  guiApp painterApp;
  painterApp.fontPill = createFont(13, 600);
  painterApp.fontButton = createFont(18, 800);
  const platform::UINT pressed = platform::ODS_SELECTED;
  const platform::UINT disabled = platform::ODS_DISABLED;
  const struct {
    int id;
    platform::UINT state;
    platform::COLORREF fill, border, text;
  } cases[] = {
      {idBtnTheme, 0, theme.BgSurface, theme.Hairline, theme.InkSecondary},
      {idBtnTheme, pressed, blendColor(theme.BgSurface, theme.InkPrimary, 0.08), theme.Hairline, theme.InkSecondary},
      {idBtnSettings, disabled, theme.Hairline, theme.Hairline, theme.InkTertiary},
      {idBtnConnect, 0, theme.Accent, theme.Accent, theme.OnAccent},
      {idBtnConnect, pressed, theme.AccentHover, theme.Accent, theme.OnAccent},
      {idBtnConnect, disabled, theme.Hairline, theme.Accent, theme.InkTertiary},
      {idBtnUpdate, pressed, theme.AccentHover, theme.Accent, theme.OnAccent},
      {409, 0, theme.Accent, theme.Accent, theme.OnAccent},
      {412, pressed, blendColor(theme.BgSurface, theme.InkPrimary, 0.08), theme.Hairline, theme.InkSecondary},
  };
  constexpr int width = 160;
  constexpr int height = 60;
  platform::HDC windowDC = desk::GetDC(hwnd_);
  platform::HDC dc = desk::CreateCompatibleDC(windowDC);
  // Made from the window's DC because a new memory DC holds a monochrome bitmap, and one
  // compatible with that would lose the colours under test.
  platform::HBITMAP bitmap = desk::CreateCompatibleBitmap(windowDC, width, height);
  desk::ReleaseDC(hwnd_, windowDC);
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(bitmap, nullptr);
  // The former bitmap is kept so that it can be put back: GDI does not delete a bitmap that is
  // still selected into a DC.
  platform::HGDIOBJ previous = desk::SelectObject(dc, bitmap);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " state " << c.state);
    // No real control stands behind the item. The painter gets the id, the state, the DC and the
    // rectangle, and the remaining fields stay zero.
    platform::DRAWITEMSTRUCT item{};
    item.CtlType = platform::ODT_BUTTON;
    item.CtlID = static_cast<platform::UINT>(c.id);
    item.itemState = c.state;
    item.hDC = dc;
    item.rcItem = {0, 0, width, height};
    drawButton(painterApp, item);
    // Samples the fill at (4, 30) and the border at (80, 0) and (80, 59), places the centred label
    // does not reach.
    EXPECT_EQ(desk::GetPixel(dc, 4, height / 2), c.fill);
    EXPECT_EQ(desk::GetPixel(dc, width / 2, 0), c.border);
    EXPECT_EQ(desk::GetPixel(dc, width / 2, height - 1), c.border);
    int textPixels = 0;
    for (int y = 1; y < height - 1; ++y) {
      // Skips the border rows and six columns at either side, so that edge pixels are not counted
      // as label text.
      for (int x = 6; x < width - 6; ++x) textPixels += desk::GetPixel(dc, x, y) == c.text ? 1 : 0;
    }
    EXPECT_GT(textPixels, 0) << "the label in its colour";
  }
  desk::SelectObject(dc, previous);
  desk::DeleteObject(bitmap);
  desk::DeleteDC(dc);
  releaseGDI(painterApp);
}

TEST(ButtonLabel, FollowsTheStateAndTheDisplayLanguage) {
  buttonLabelState state;
  state.themeNameEn = "Night Court";
  state.themeNameZh = "黛金";
  state.pillLabel = "someone@example.com";
  state.latestVersion = "2027010100001";
  state.windowText = "Redeem";
  // This and the three states below copy the base state and change one field, so a different label
  // can come from that field alone.
  buttonLabelState connected = state;
  connected.phase = guiPhaseConnected;
  buttonLabelState busy = state;
  busy.updateBusy = true;
  buttonLabelState claimed = state;
  claimed.claimState = "claimed";
  buttonLabelState reporting = state;
  reporting.crashReporting = true;
  // Ids 513 and 608 return the window's own text unchanged in both languages, and the unknown id
  // 999 gives an empty label.
  const struct {
    int id;
    const buttonLabelState& state;
    std::string english;
    std::string chinese;
  } cases[] = {
      {101, state, "Night Court", "黛金"},
      {102, state, "EN ⇄ 繁體", "EN ⇄ 繁體"},
      {104, state, "Connect", "連線"},
      {104, connected, "Disconnect", "斷開"},
      {105, state, "someone@example.com", "someone@example.com"},
      {106, state, "Update 2027010100001", "更新 2027010100001"},
      {106, busy, "Updating…", "更新中…"},
      {216, state, "Crash reporting: Off", "崩潰報告：關"},
      {216, reporting, "Crash reporting: On", "崩潰報告：開"},
      {420, state, "Claim free quota", "領取免費額度"},
      {420, claimed, "Claimed today", "今日已領取"},
      {513, state, "Redeem", "Redeem"},
      {608, state, "Redeem", "Redeem"},
      {613, state, "Close", "關閉"},
      {616, state, "Retry", "重試"},
      {999, state, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The display language is shared by the whole process, so it is set before each call and put
    // back to English after the loop for the tests that follow.
    SetLanguageFromFlag(langEnglish);
    EXPECT_EQ(buttonLabel(c.id, c.state), c.english);
    SetLanguageFromFlag(langTraditionalChinese);
    EXPECT_EQ(buttonLabel(c.id, c.state), c.chinese);
  }
  SetLanguageFromFlag(langEnglish);
}

}  // namespace
}  // namespace tamrel::winclient
