// The built-in edit and static controls: typed text tells the parent
// EN_CHANGE, a password is kept but shown as bullets, and both draw with the
// colours their parent answers WM_CTLCOLOR* with.
#include "platform/win32k/gdi.h"
#include "platform/win32k/tests/window_test_support.h"

namespace tamrel::platform::window_test {
namespace {

using namespace win32k;

constexpr int kEditId = 7;
// The two brushes differ, so a pixel tells which of the two colour messages the control sent.
constexpr COLORREF kEditBrush = RGB(200, 30, 30);
constexpr COLORREF kStaticBrush = RGB(30, 160, 60);

// Converts a COLORREF, which holds red in its lowest byte, to the picture's layout with red in
// bits 16 to 23: RGB(200, 30, 30) is 0x001E1EC8 and becomes 0x00C81E1E.
std::uint32_t Pixel(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

class ControlEditTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    editBrush_ = CreateSolidBrush(kEditBrush);
    staticBrush_ = CreateSolidBrush(kStaticBrush);
    // Set before any window exists, so that even the first paint of a control gets one of these
    // brushes. Other messages get no answer from here.
    Recorder::Get().SetAnswer([this](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (msg == WM_CTLCOLOREDIT) return reinterpret_cast<LRESULT>(editBrush_);
      if (msg == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(staticBrush_);
      return std::nullopt;
    });
    top_ = TopLevel(WS_POPUP | WS_VISIBLE, 300, 200);
  }
  void TearDown() override {
    // The base class goes first, so the brushes that the answer hands out remain valid while it
    // runs.
    WindowTest::TearDown();
    DeleteObject(editBrush_);
    DeleteObject(staticBrush_);
  }

  HWND NewEdit(DWORD style, RECT at, const WCHAR* text = u"") {
    return Child(top_, kEditId, at, u"EDIT", style, text);
  }

  // Copies the control's pixels out of the window's picture.
  Picture Of(HWND control) {
    Picture picture;
    EXPECT_TRUE(CaptureWindow(control, picture));
    return picture;
  }

  HBRUSH editBrush_ = nullptr;
  HBRUSH staticBrush_ = nullptr;
  HWND top_ = nullptr;
};

TEST_F(ControlEditTest, TypedTextReplacesTheTextAndTellsTheParent) {
  HWND edit = NewEdit(WS_BORDER, RECT{10, 10, 210, 40});
  // Forgets what creating the edit recorded, so the count of commands below covers the typing
  // alone. The brush answer is not needed here and is taken off too.
  Recorder::Get().Reset();
  Recorder::Get().SetAnswer(nullptr);
  ASSERT_TRUE(TypeText(edit, "user@example.com"));
  WCHAR text[64]{};
  EXPECT_EQ(GetWindowTextW(edit, text, 64), 16);
  EXPECT_EQ(std::u16string(text), u"user@example.com");
  auto commands = Recorder::Get().Where(WM_COMMAND);
  // One notification for the whole text, not one for each of its 16 characters.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, MAKEWPARAM(kEditId, EN_CHANGE));
  EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(edit));

  HWND readOnly = NewEdit(ES_READONLY, RECT{10, 50, 210, 80}, u"fixed");
  EXPECT_FALSE(TypeText(readOnly, "changed"));
  // The length is still that of "fixed", so the refused text did not get in.
  EXPECT_EQ(GetWindowTextW(readOnly, text, 64), 5);
}

TEST_F(ControlEditTest, APasswordIsKeptWhileEveryCharacterShowsAsTheSameBullet) {
  // The letters i and W differ in shape and usually in width, so equal pictures mean that neither
  // shows through. All four edits are 200 by 30, which makes their pixels comparable.
  HWND narrow = NewEdit(ES_PASSWORD, RECT{10, 10, 210, 40}, u"iiii");
  HWND wide = NewEdit(ES_PASSWORD, RECT{10, 50, 210, 80}, u"WWWW");
  HWND longer = NewEdit(ES_PASSWORD, RECT{10, 90, 210, 120}, u"WWWWWW");
  HWND plain = NewEdit(0, RECT{10, 130, 210, 160}, u"iiii");
  WCHAR text[16]{};
  EXPECT_EQ(GetWindowTextW(wide, text, 16), 4);
  EXPECT_EQ(std::u16string(text), u"WWWW");
  Picture a = Of(narrow);
  Picture b = Of(wide);
  EXPECT_EQ(a.pixels, b.pixels) << "the letters do not show";
  EXPECT_NE(a.pixels, Of(longer).pixels) << "one bullet per character";
  Picture shown = Of(plain);
  EXPECT_NE(shown.pixels, a.pixels) << "a plain edit shows its letters";
  // Guards the comparison above, which two blank fields would pass as well.
  EXPECT_NE(std::count(a.pixels.begin(), a.pixels.end(), Pixel(kEditBrush)), static_cast<long>(a.pixels.size()))
      << "something is drawn";
}

TEST_F(ControlEditTest, ControlsFillWithTheBrushTheirParentAnswers) {
  struct Case {
    const char* control;
    const WCHAR* className;
    DWORD style;
    COLORREF expected;
  };
  // Edits that are read-only or disabled ask with WM_CTLCOLORSTATIC, as statics and check boxes
  // do; only an edit that can be typed in asks with WM_CTLCOLOREDIT.
  const Case cases[] = {
      {"edit", u"EDIT", WS_BORDER, kEditBrush},
      {"read-only edit", u"EDIT", ES_READONLY, kStaticBrush},
      {"disabled edit", u"EDIT", WS_DISABLED, kStaticBrush},
      {"static", u"STATIC", SS_CENTER, kStaticBrush},
      {"check box", u"BUTTON", BS_AUTOCHECKBOX, kStaticBrush},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Rows are 35 pixels apart and 30 high: the first covers y 10 to 40, the fifth 150 to 180,
    // still inside the window's 200.
    RECT at{10, 10 + 35 * row, 290, 40 + 35 * row};
    ++row;
    HWND control = Child(top_, 100 + row, at, c.className, c.style, u"");
    ASSERT_NE(control, nullptr) << c.control;
    Picture picture = Of(control);
    ASSERT_EQ(picture.width, 280) << c.control;
    // Far right, middle row: past any text, box or border.
    EXPECT_EQ(picture.at(picture.width - 5, picture.height / 2), Pixel(c.expected)) << c.control;
  }
}

TEST_F(ControlEditTest, StaticTextUsesTheColoursTheParentSetOnTheDc) {
  // Takes the place of the fixture's answer. The device context arrives in wparam, and what is set
  // on it here is what the control then draws its text with.
  Recorder::Get().SetAnswer([this](HWND, UINT msg, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (msg != WM_CTLCOLORSTATIC) return std::nullopt;
    SetTextColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 255));
    SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
    return reinterpret_cast<LRESULT>(staticBrush_);
  });
  HWND label = Child(top_, 9, RECT{10, 10, 210, 60}, u"STATIC", SS_LEFT, u"Connected 已连接");
  Picture picture = Of(label);
  std::size_t background = 0;
  std::size_t whiteish = 0;
  for (std::uint32_t p : picture.pixels) {
    if (p == Pixel(kStaticBrush)) ++background;
    std::uint32_t g = (p >> 8) & 0xFF;
    // Smoothed glyph edges are not pure white, so a threshold is used. The brush, with green 160
    // and blue 60, stays below it and is not counted as text.
    if (g > 200 && (p & 0xFF) > 200) ++whiteish;
  }
  EXPECT_GT(background, picture.pixels.size() / 2) << "transparent text leaves the brush around it";
  EXPECT_GT(whiteish, 0u) << "the text is drawn in the parent's colour";
}

TEST_F(ControlEditTest, ControlsKeepTheFontTheyAreGivenAndDrawWithIt) {
  HWND label = Child(top_, 9, RECT{10, 10, 290, 90}, u"STATIC", SS_LEFT, u"Tamrel");
  EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), 0) << "the system font until one is set";
  // Counts the pixels that are not background, as a measure of how much text was drawn.
  auto ink = [this](HWND control) {
    Picture picture = Of(control);
    return picture.pixels.size() -
           static_cast<std::size_t>(std::count(picture.pixels.begin(), picture.pixels.end(), Pixel(kStaticBrush)));
  };
  std::size_t small = ink(label);
  // A negative height asks for the size of the characters themselves, here 40 pixels, rather than
  // of the line cell.
  HFONT big = CreateFontW(-40, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"Segoe UI");
  ASSERT_NE(big, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_GT(ink(label), small * 3) << "redrawn with the larger bold font";
  // The label goes before the font, which it would otherwise still be using.
  DestroyWindow(label);
  DeleteObject(big);
}

}  // namespace
}  // namespace tamrel::platform::window_test
