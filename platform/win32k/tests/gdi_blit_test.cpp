// Block transfers: a memory double buffer draws what direct drawing draws,
// and monochrome and colour pixels convert as GDI converts them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

// Exercises BitBlt between device contexts and reads the result back pixel by pixel through
// TestSurface or GetPixel. Bitmaps are reached through a memory DC: select the bitmap, draw or
// copy, select the old one back, then delete the DC and the bitmap. The cases cover a full double
// buffer, both directions of monochrome conversion, overlapping copies, shifted origins and
// refused calls.
constexpr COLORREF kYellow = RGB(255, 255, 0);

// A little of everything the client's window paints.
void DrawScene(HDC dc, int width, int height) {
  HBRUSH background = CreateSolidBrush(RGB(240, 244, 248));
  RECT all{0, 0, width, height};
  FillRect(dc, &all, background);
  DeleteObject(background);
  {
    PenAndBrush tools(dc, CreatePen(PS_SOLID, 1, RGB(30, 90, 160)), CreateSolidBrush(RGB(60, 140, 220)));
    RoundRect(dc, 4, 4, 70, 30, 10, 10);
    Ellipse(dc, 80, 6, 100, 26);
  }
  // The pen's handle is held by the DC alone, so it is recovered below from the SelectObject call
  // that restores oldPen and is deleted once it is no longer selected.
  HGDIOBJ oldPen = SelectObject(dc, CreatePen(PS_SOLID, 3, kRed));
  POINT line[] = {{4, 40}, {50, 56}, {100, 40}};
  Polyline(dc, line, 3);
  DeleteObject(SelectObject(dc, oldPen));
  // In OPAQUE mode the text would also paint its cell in the background colour, white by default,
  // over the scene.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(20, 20, 20));
  RECT label{0, 0, width, height};
  DrawTextW(dc, u"Tamrel \u9023\u7DDA", -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

TEST(GdiBlit, AMemoryDoubleBufferDrawsTheSamePixelsAsDirectDrawing) {
  constexpr int kWidth = 110;
  constexpr int kHeight = 64;
  TestSurface direct(kWidth, kHeight);
  DrawScene(direct.dc(), kWidth, kHeight);

  TestSurface buffered(kWidth, kHeight);
  HDC memory = CreateCompatibleDC(buffered.dc());
  // Made from the surface's DC, not from memory: a fresh memory DC holds a monochrome bitmap, and
  // a bitmap compatible with that would lose the scene's colours.
  HBITMAP bitmap = CreateCompatibleBitmap(buffered.dc(), kWidth, kHeight);
  HGDIOBJ old = SelectObject(memory, bitmap);
  DrawScene(memory, kWidth, kHeight);
  ASSERT_TRUE(BitBlt(buffered.dc(), 0, 0, kWidth, kHeight, memory, 0, 0, SRCCOPY));
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);

  // Two blank surfaces would also compare equal, so this first proves that drawing happened.
  EXPECT_NE(direct.At(10, 15), kWhite) << "the scene was drawn";
  EXPECT_EQ(direct.Pixels(), buffered.Pixels());
}

TEST(GdiBlit, MonochromeSourcesTakeTheDestinationsBackgroundForOnesAndTextColourForZeros) {
  // The highest bit is the leftmost pixel, so the four pixels are 1, 0, 1, 1 and land in columns 2
  // to 5 as yellow, blue, yellow, yellow. The second byte pads the row to a whole WORD.
  std::array<std::uint8_t, 2> bits{0b10110000, 0};
  HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits.data());
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, mono);
  TestSurface surface(8, 2);
  SetTextColor(surface.dc(), kBlue);
  SetBkColor(surface.dc(), kYellow);
  ASSERT_TRUE(BitBlt(surface.dc(), 2, 1, 4, 1, memory, 0, 0, SRCCOPY));
  std::vector<COLORREF> row;
  for (int x = 0; x < 8; ++x) row.push_back(surface.At(x, 1));
  EXPECT_EQ(row, (std::vector<COLORREF>{kWhite, kWhite, kYellow, kBlue, kYellow, kYellow, kWhite, kWhite}));
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(mono);
}

TEST(GdiBlit, DrawingIntoTheDefaultMemoryBitmapLosesTheColour) {
  // The trap kept from Windows: a bitmap compatible with a fresh memory DC
  // is monochrome, so red drawn into it arrives as the text colour.
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(memory, 4, 4);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT all{0, 0, 4, 4};
  FillRect(memory, &all, red);
  TestSurface surface(4, 4);
  ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, 4, 4, memory, 0, 0, SRCCOPY));
  // Red is nearer to black than to white, so it is stored as 0 bits, and the copy turns zeros into
  // the surface's text colour, which is black by default.
  EXPECT_EQ(surface.At(1, 1), kBlack);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  DeleteObject(red);
}

TEST(GdiBlit, ColourToMonochromeMakesTheSourcesBackgroundColourWhite) {
  std::array<std::uint8_t, 12> bits{0x00, 0x00, 0xFF, 0,   // red
                                    0xFF, 0xFF, 0xFF, 0,   // white
                                    0x00, 0xFF, 0xFF, 0};  // yellow
  HBITMAP colour = CreateBitmap(3, 1, 1, 32, bits.data());
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSource = SelectObject(source, colour);
  // Pixels equal to this colour become white and the others black. Brightness plays no part: the
  // white and yellow pixels both come out black.
  SetBkColor(source, kRed);
  HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
  HDC dest = CreateCompatibleDC(nullptr);
  HGDIOBJ oldDest = SelectObject(dest, mono);
  ASSERT_TRUE(BitBlt(dest, 0, 0, 3, 1, source, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dest, 0, 0), kWhite);
  EXPECT_EQ(GetPixel(dest, 1, 0), kBlack);
  EXPECT_EQ(GetPixel(dest, 2, 0), kBlack);
  SelectObject(source, oldSource);
  SelectObject(dest, oldDest);
  DeleteDC(source);
  DeleteDC(dest);
  DeleteObject(colour);
  DeleteObject(mono);
}

TEST(GdiBlit, ATransferWithinOneSurfaceReadsTheSourceBeforeWritingIt) {
  TestSurface surface(8, 1);
  std::vector<COLORREF> pattern{kRed, kGreen, kBlue, kYellow, kBlack};
  for (int x = 0; x < 5; ++x) {
    HBRUSH brush = CreateSolidBrush(pattern[static_cast<std::size_t>(x)]);
    RECT pixel{x, 0, x + 1, 1};
    FillRect(surface.dc(), &pixel, brush);
    DeleteObject(brush);
  }
  // Columns 0 to 4 move to 1 to 5, overlapping in four. A plain left-to-right copy in place would
  // read back its own output and smear red across the row.
  ASSERT_TRUE(BitBlt(surface.dc(), 1, 0, 5, 1, surface.dc(), 0, 0, SRCCOPY));
  std::vector<COLORREF> row;
  for (int x = 0; x < 8; ++x) row.push_back(surface.At(x, 0));
  EXPECT_EQ(row, (std::vector<COLORREF>{kRed, kRed, kGreen, kBlue, kYellow, kBlack, kWhite, kWhite}));
}

TEST(GdiBlit, SourceAndDestinationOffsetsFollowEachContextsOrigin) {
  TestSurface source(10, 10, POINT{2, 3});
  HBRUSH red = CreateSolidBrush(kRed);
  RECT dot{1, 1, 2, 2};  // surface pixel 3, 4
  FillRect(source.dc(), &dot, red);
  TestSurface dest(10, 10, POINT{4, 0});
  // The dot at logical 1, 1 is read from source pixel 3, 4 and lands on destination pixel 4 + 1, 0
  // + 1. Ignoring the source origin would copy white only.
  ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 3, 3, source.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(dest.At(5, 1), kRed);
  EXPECT_TRUE(SameRect(dest.InkBounds(), RECT{5, 1, 6, 2})) << Show(dest.InkBounds());
  DeleteObject(red);
}

TEST(GdiBlit, RefusesUnknownRasterOperationsAndBadContexts) {
  TestSurface a(4, 4);
  TestSurface b(4, 4);
  // Cleared so that a code left by an earlier call cannot satisfy the check that follows.
  SetLastError(0);
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 4, 4, b.dc(), 0, 0, 0x00F00021));  // PATCOPY
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 4, 4, b.dc(), 0, 0, SRCCOPY));
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
