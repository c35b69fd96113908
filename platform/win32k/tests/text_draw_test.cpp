// Text: DrawTextW's alignment, measuring, ellipsis, wrapping and prefixes,
// Chinese labels with real glyphs, TextOutW and GetTextExtentPoint32W.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

constexpr const char16_t* kSentence = u"Tamrel keeps running in the tray. Use the tray menu to exit.";
// After the first word there are no spaces, so wrapping this text depends on breaking between
// ideographs.
constexpr const char16_t* kChineseSentence =
    u"Tamrel \u4ECD\u5728\u7CFB\u7D71\u5323\u4E2D\u904B\u884C\u3002"
    u"\u53EF\u5F9E\u7CFB\u7D71\u5323\u9078\u55AE\u7D50\u675F\u3002";

// A negative height asks for that em height and a positive one for the whole cell: -16 is a
// 16-pixel em, 16 a 16-pixel line. The caller owns the font and must delete it.
HFONT SegoeUi(int height, int weight = FW_NORMAL) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"Segoe UI");
}

// A white surface with a font selected and the text drawn transparently,
// so every pixel that is not white is ink.
class TextSurface : public TestSurface {
 public:
  TextSurface(int width, int height, int fontHeight = -16) : TestSurface(width, height) {
    font_ = SegoeUi(fontHeight);
    old_ = SelectObject(dc(), font_);
    SetBkMode(dc(), TRANSPARENT);
  }
  // SelectObject puts the old font back and returns the one it displaced, which is font_, so the
  // font is out of the DC before it is deleted. The base class is destroyed after this body, so
  // dc() is still usable here.
  ~TextSurface() { DeleteObject(SelectObject(dc(), old_)); }

  // DT_CALCRECT writes the size into the by-value copy of start, so the caller's rectangle stays
  // as it was. The width of start matters for wrapping and ellipsis; with the default at the
  // origin, right and bottom of the result are simply the text's width and height.
  RECT Measure(const std::u16string& text, UINT format, RECT start = {0, 0, 0, 0}) {
    DrawTextW(dc(), text.c_str(), -1, &start, format | DT_CALCRECT);
    return start;
  }

 private:
  HFONT font_;
  HGDIOBJ old_;
};

TEST(TextDraw, SingleLineTextIsPlacedByItsAlignment) {
  constexpr int kWidth = 240;
  constexpr int kHeight = 60;
  struct Case {
    const char* name;
    UINT format;
  };
  for (const Case& c : std::vector<Case>{{"left top", DT_LEFT | DT_TOP},
                                         {"centre middle", DT_CENTER | DT_VCENTER},
                                         {"right bottom", DT_RIGHT | DT_BOTTOM}}) {
    SCOPED_TRACE(c.name);
    TextSurface surface(kWidth, kHeight);
    RECT box{0, 0, kWidth, kHeight};
    RECT cell = surface.Measure(u"Connect", DT_SINGLELINE);
    int cellHeight = cell.bottom - cell.top;
    int returned = DrawTextW(surface.dc(), u"Connect", -1, &box, c.format | DT_SINGLELINE);
    RECT ink = surface.InkBounds();
    ASSERT_GT(ink.right, ink.left);
    // DT_LEFT and DT_TOP are zero and cannot be tested as bits, so the final branch here and in
    // cellTop stands for them.
    if ((c.format & DT_CENTER) != 0) {
      EXPECT_NEAR((ink.left + ink.right) / 2.0, kWidth / 2.0, 2.0) << Show(ink);
    } else if ((c.format & DT_RIGHT) != 0) {
      EXPECT_GE(ink.right, kWidth - 3) << Show(ink);
    } else {
      EXPECT_LE(ink.left, 3) << Show(ink);
    }
    // With a cell 22 high in the 60-pixel box, the top is 19 when centred, 38 at the bottom and 0
    // otherwise.
    int cellTop = (c.format & DT_VCENTER) != 0  ? (kHeight - cellHeight) / 2
                  : (c.format & DT_BOTTOM) != 0 ? kHeight - cellHeight
                                                : 0;
    EXPECT_GE(ink.top, cellTop) << Show(ink);
    EXPECT_LE(ink.bottom, cellTop + cellHeight) << Show(ink);
    // The return value includes the offset above the text: the centred 22-pixel cell gives 19 + 22
    // = 41, not 22.
    EXPECT_EQ(returned, cellTop + cellHeight) << "the text's bottom below the rectangle's top";
  }
}

TEST(TextDraw, CalcRectGrowsWithTheFontAndMatchesTheTextExtent) {
  std::vector<RECT> sizes;
  for (int height : {-11, -16, -24, -32}) {
    SCOPED_TRACE(height);
    TextSurface surface(10, 10, height);
    // A one-pixel rectangle away from the origin shows that measuring keeps left and top and
    // replaces right and bottom.
    RECT measured = surface.Measure(u"Show main window", DT_SINGLELINE, RECT{5, 7, 6, 8});
    EXPECT_EQ(measured.left, 5);
    EXPECT_EQ(measured.top, 7);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(surface.dc(), u"Show main window", 16, &extent));
    EXPECT_EQ(measured.right - measured.left, extent.cx);
    EXPECT_EQ(measured.bottom - measured.top, extent.cy);
    // For a height of -16 the line must measure from 16 to 25 pixels: the em itself up to one and
    // a half times that, plus one for rounding.
    EXPECT_GE(extent.cy, -height) << "a line holds at least the em height";
    EXPECT_LE(extent.cy, -height * 3 / 2 + 1);
    EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{})) << "DT_CALCRECT draws nothing";
    sizes.push_back(measured);
  }
  // The heights were listed from small to large, so each size must exceed the one before it in
  // both directions.
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_GT(sizes[i].right - sizes[i].left, sizes[i - 1].right - sizes[i - 1].left);
    EXPECT_GT(sizes[i].bottom - sizes[i].top, sizes[i - 1].bottom - sizes[i - 1].top);
  }
}

TEST(TextDraw, APositiveFontHeightIsTheCellHeight) {
  for (int cell : {14, 20, 30}) {
    TextSurface surface(10, 10, cell);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(surface.dc(), u"Exit", 4, &extent));
    EXPECT_NEAR(extent.cy, cell, 2) << cell;
  }
}

TEST(TextDraw, WeightSlantUnderlineAndStrikeOutChangeTheInk) {
  struct Ink {
    int count = 0;
    RECT bounds{};
    std::vector<COLORREF> pixels;
  };
  // Works on a plain TestSurface because the font's attributes vary here. The font can go before
  // the pixels are read, since the text is already on the surface.
  auto draw = [](int weight, DWORD italic, DWORD underline, DWORD strike) {
    TestSurface surface(160, 40);
    HFONT font = CreateFontW(-20, 0, 0, 0, weight, italic, underline, strike, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"Segoe UI");
    HGDIOBJ old = SelectObject(surface.dc(), font);
    SetBkMode(surface.dc(), TRANSPARENT);
    TextOutW(surface.dc(), 4, 4, u"Connect", 7);
    DeleteObject(SelectObject(surface.dc(), old));
    Ink ink;
    ink.pixels = surface.Pixels();
    // The comparison adds 0 or 1, so grey edge pixels count as ink just as full black ones do.
    for (COLORREF pixel : ink.pixels) ink.count += pixel != kWhite;
    ink.bounds = surface.InkBounds();
    return ink;
  };
  Ink plain = draw(FW_NORMAL, FALSE, FALSE, FALSE);
  Ink bold = draw(FW_BOLD, FALSE, FALSE, FALSE);
  Ink italic = draw(FW_NORMAL, TRUE, FALSE, FALSE);
  Ink underlined = draw(FW_NORMAL, FALSE, TRUE, FALSE);
  Ink struck = draw(FW_NORMAL, FALSE, FALSE, TRUE);
  // Bold must add more than a tenth: 300 plain pixels would require over 330.
  EXPECT_GT(bold.count, plain.count * 11 / 10);
  EXPECT_NE(italic.pixels, plain.pixels);
  EXPECT_GE(underlined.bounds.bottom, plain.bounds.bottom) << "the line sits under the baseline";
  EXPECT_GT(underlined.count, plain.count);
  EXPECT_GT(struck.count, plain.count);
  EXPECT_EQ(struck.bounds.bottom, plain.bounds.bottom) << "strike-out runs through the letters";
  // The italic check relies on this: a difference in pixels means something only if drawing the
  // same text twice gives identical ones.
  EXPECT_EQ(draw(FW_NORMAL, FALSE, FALSE, FALSE).pixels, plain.pixels) << "the same text, the same pixels";
}

TEST(TextDraw, EndEllipsisShortensALineThatDoesNotFit) {
  constexpr int kBoxWidth = 90;
  TextSurface surface(400, 30);
  RECT box{0, 0, kBoxWidth, 30};
  RECT whole = surface.Measure(kSentence, DT_SINGLELINE);
  // The full line has to be more than 180 wide, or the 90-pixel box would not force a real
  // shortening.
  ASSERT_GT(whole.right, kBoxWidth * 2);
  RECT shortened = surface.Measure(kSentence, DT_SINGLELINE | DT_END_ELLIPSIS, box);
  EXPECT_LE(shortened.right, kBoxWidth);
  // The lower limit of 45 rejects a result cut down to little more than the dots.
  EXPECT_GT(shortened.right, kBoxWidth / 2);

  // DT_NOCLIP keeps clipping from hiding an overrun, so ink ending inside the box shows that the
  // text itself was shortened. The second surface is the control: the same call without the
  // ellipsis runs past 180.
  ASSERT_GT(DrawTextW(surface.dc(), kSentence, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP), 0);
  EXPECT_LE(surface.InkBounds().right, kBoxWidth) << "fits without clipping";
  TextSurface unshortened(400, 30);
  DrawTextW(unshortened.dc(), kSentence, -1, &box, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(unshortened.InkBounds().right, kBoxWidth * 2);
}

TEST(TextDraw, WordBreakWrapsWithinTheWidthAndKeepsIt) {
  struct Case {
    const char* name;
    const char16_t* text;
  };
  for (const Case& c :
       std::vector<Case>{{"Latin", kSentence}, {"Chinese, broken between characters", kChineseSentence}}) {
    SCOPED_TRACE(c.name);
    constexpr int kBoxWidth = 120;
    TextSurface surface(kBoxWidth + 40, 200);
    RECT line = surface.Measure(c.text, DT_SINGLELINE);
    int lineHeight = line.bottom - line.top;
    RECT wrapped = surface.Measure(c.text, DT_WORDBREAK, RECT{0, 0, kBoxWidth, 0});
    // Wrapping keeps the width it was given even where the longest line is shorter; the height is
    // what grows.
    EXPECT_EQ(wrapped.right, kBoxWidth);
    // Two pixels of slack: with lines of 21 the text must reach at least 61.
    EXPECT_GE(wrapped.bottom, 3 * lineHeight - 2) << "at least three lines";
    // Format 0 allows several lines but does not wrap, so the rectangle widens from 120 to the
    // full length of the line.
    RECT unwrapped = surface.Measure(c.text, 0, RECT{0, 0, kBoxWidth, 0});
    EXPECT_EQ(unwrapped.bottom, lineHeight) << "no wrapping without DT_WORDBREAK";
    EXPECT_EQ(unwrapped.right, line.right);

    RECT box{0, 0, kBoxWidth, 200};
    int height = DrawTextW(surface.dc(), c.text, -1, &box, DT_WORDBREAK);
    EXPECT_EQ(height, wrapped.bottom);
    RECT ink = surface.InkBounds();
    EXPECT_LE(ink.right, kBoxWidth);
    // Ink below the second line means a third one was really drawn, not just measured.
    EXPECT_GT(ink.bottom, 2 * lineHeight);
  }
}

TEST(TextDraw, LineBreaksMakeLinesUnlessSingleLine) {
  TextSurface surface(10, 10);
  RECT one = surface.Measure(u"Connect", 0);
  RECT two = surface.Measure(u"Connect\r\nExit", 0);
  // Under DT_SINGLELINE the CR and LF no longer start a line, so the height stays that of one.
  RECT flat = surface.Measure(u"Connect\r\nExit", DT_SINGLELINE);
  EXPECT_GE(two.bottom, 2 * one.bottom - 1);
  EXPECT_EQ(flat.bottom, one.bottom);
}

TEST(TextDraw, AmpersandsMarkMnemonicsUnlessNoPrefix) {
  struct Case {
    std::u16string text;
    UINT format;
    std::u16string shownAs;
  };
  for (const Case& c : std::vector<Case>{{u"&Connect", 0, u"Connect"},
                                         {u"Save && exit", 0, u"Save & exit"},
                                         {u"E&xit", 0, u"Exit"},
                                         {u"&Connect", DT_NOPREFIX, u"&Connect"},
                                         {u"Save && exit", DT_NOPREFIX, u"Save && exit"}}) {
    TextSurface surface(10, 10);
    RECT drawn = surface.Measure(c.text, c.format | DT_SINGLELINE);
    // The expected text is measured with DT_NOPREFIX so that its own ampersands count as plain
    // characters. Equal widths then show which ampersands were dropped: "Save && exit" must be as
    // wide as "Save & exit".
    RECT plain = surface.Measure(c.shownAs, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(drawn.right, plain.right) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(TextDraw, ChineseLabelsFindRealGlyphs) {
  TextSurface surface(200, 40);
  struct Case {
    const char* utf8;
    int unknown;
  };
  for (const Case& c :
       std::vector<Case>{{"Connect", 0},
                         {"\xE9\xA1\xAF\xE7\xA4\xBA\xE4\xB8\xBB\xE8\xA6\x96\xE7\xAA\x97", 0},  // 顯示主視窗
                         {"\xE9\x80\xA3\xE7\xB7\x9A \xE6\x96\xB7\xE9\x96\x8B", 0},             // 連線 斷開
                         {"\xEE\x80\x80", 1}}) {  // a private-use character: no face has it
    // Counting unknown glyphs comes before the ink check below, because placeholder boxes would
    // leave wide ink too.
    EXPECT_EQ(UnknownGlyphCount(surface.dc(), c.utf8), c.unknown) << c.utf8;
  }
  RECT box{0, 0, 200, 40};
  ASSERT_GT(DrawTextW(surface.dc(), u"\u986F\u793A\u4E3B\u8996\u7A97", -1, &box, DT_SINGLELINE | DT_VCENTER), 0);
  RECT ink = surface.InkBounds();
  // Five characters at a 16-pixel em, counted at a cautious 12 each, give more than 60 pixels.
  EXPECT_GT(ink.right - ink.left, 5 * 12) << "five ideographs' worth of ink";
}

TEST(TextDraw, TextIsClippedToItsRectangleUnlessNoClip) {
  struct Case {
    UINT format;
    bool inkOutside;
  };
  for (const Case& c : std::vector<Case>{{DT_SINGLELINE, false}, {DT_SINGLELINE | DT_NOCLIP, true}}) {
    TextSurface surface(300, 30);
    RECT box{0, 0, 40, 30};
    DrawTextW(surface.dc(), kSentence, -1, &box, c.format);
    // The sentence is far wider than 40 pixels, so without clipping its ink must pass the box's
    // right edge.
    EXPECT_EQ(surface.InkBounds().right > 40, c.inkOutside) << Show(surface.InkBounds());
  }
}

TEST(TextDraw, AnOpaqueBackgroundFillsTheTextCell) {
  struct Case {
    int mode;
    COLORREF corner;
  };
  for (const Case& c : std::vector<Case>{{OPAQUE, kRed}, {TRANSPARENT, kWhite}}) {
    TextSurface surface(100, 30);
    // Replaces the transparent mode set by the constructor. The background colour is set in both
    // cases, so the mode alone decides whether it shows.
    SetBkMode(surface.dc(), c.mode);
    SetBkColor(surface.dc(), kRed);
    SetTextColor(surface.dc(), kBlue);
    ASSERT_TRUE(TextOutW(surface.dc(), 10, 5, u"Tamrel", 6));
    SIZE extent{};
    GetTextExtentPoint32W(surface.dc(), u"Tamrel", 6, &extent);
    EXPECT_EQ(surface.At(10, 5), c.corner) << "the cell's top-left corner";
    // The cell covers x from 10 to 10 + cx - 1 and y from 5 to 5 + cy - 1. This is its last
    // column; the next two checks look one pixel left of it and one row below it.
    EXPECT_EQ(surface.At(10 + extent.cx - 1, 5), c.corner);
    EXPECT_EQ(surface.At(9, 5), kWhite);
    EXPECT_EQ(surface.At(10, 5 + extent.cy), kWhite);
    RECT ink = surface.InkBounds();
    EXPECT_NEAR(ink.left, 10, 1) << "a glyph may overhang its cell by a grey pixel";
    EXPECT_GE(ink.top, 5);
  }
}

TEST(TextDraw, BadArgumentsGiveZero) {
  TextSurface surface(10, 10);
  RECT box{0, 0, 10, 10};
  // Clears the thread's error so that the code read below must come from the null DC call.
  SetLastError(0);
  EXPECT_EQ(DrawTextW(nullptr, u"x", -1, &box, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DrawTextW(surface.dc(), u"x", -1, nullptr, 0), 0);
  EXPECT_EQ(DrawTextW(surface.dc(), nullptr, -1, &box, 0), 0);
  SIZE extent{};
  // Here -1 is no request to find the terminator, as it is for DrawTextW, but an invalid length.
  EXPECT_FALSE(GetTextExtentPoint32W(surface.dc(), u"x", -1, &extent));
  EXPECT_FALSE(TextOutW(surface.dc(), 0, 0, nullptr, 1));
  EXPECT_EQ(DrawTextW(surface.dc(), u"\xD800", -1, &box, 0), 0) << "an unpaired surrogate";
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
