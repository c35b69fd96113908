// The handle table of brushes, pens, fonts, bitmaps and device contexts:
// types, stock objects, selection and when objects are freed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

// Checks the rules for GDI handles: what type each reports, what selecting it returns, and when
// deleting it really frees it. Further tests cover the pixel formats bitmaps get, how CreateBitmap
// reads its bytes, and the values a DC reports and remembers. LiveGdiObjectCount is compared with
// a count taken at the start of a test, and BitmapSurface exposes the cairo surface behind a
// bitmap. Where an error code matters, the last error is mostly cleared first so that an old one
// cannot pass for it. NewFont supplies fonts that differ only in height.
HFONT NewFont(int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, u"Segoe UI");
}

TEST(GdiObjects, EveryHandleHasItsTypeAndADeletedOneNoLongerCounts) {
  TestSurface surface(4, 4);
  HDC memory = CreateCompatibleDC(nullptr);
  struct Case {
    HGDIOBJ object;
    DWORD type;
  };
  // Order matters: the loop that deletes covers the first five entries, and the two DCs stay last
  // because DeleteObject does not accept them.
  std::vector<Case> cases{{CreateSolidBrush(kRed), OBJ_BRUSH},
                          {CreatePen(PS_SOLID, 2, kRed), OBJ_PEN},
                          {NewFont(-12), OBJ_FONT},
                          {CreateBitmap(4, 4, 1, 32, nullptr), OBJ_BITMAP},
                          {CreateCompatibleBitmap(surface.dc(), 4, 4), OBJ_BITMAP},
                          {memory, OBJ_MEMDC},
                          {surface.dc(), OBJ_DC}};
  for (const Case& c : cases) {
    ASSERT_NE(c.object, nullptr);
    EXPECT_EQ(GetObjectType(c.object), c.type);
  }
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(DeleteObject(cases[i].object));
    SetLastError(0);
    EXPECT_EQ(GetObjectType(cases[i].object), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeleteObject(cases[i].object)) << "deleted twice";
  }
  // The refusal must leave the DC alive, as the successful DeleteDC on the next line shows.
  EXPECT_FALSE(DeleteObject(memory)) << "a DC goes with DeleteDC";
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_FALSE(DeleteDC(memory));
  EXPECT_FALSE(DeleteDC(surface.dc())) << "a window's DC goes back to the window manager";
  EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(GdiObjects, HandlesAreNeverReused) {
  std::vector<HGDIOBJ> seen;
  for (int i = 0; i < 50; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(i, 0, 0));
    // Each brush is compared with all earlier ones, although those are already deleted. A stale
    // handle therefore cannot come to name a newer object.
    for (HGDIOBJ old : seen) ASSERT_NE(old, brush);
    seen.push_back(brush);
    ASSERT_TRUE(DeleteObject(brush));
  }
}

TEST(GdiObjects, StockObjectsAreSharedAndSurviveDeleteObject) {
  struct Case {
    int index;
    DWORD type;
  };
  for (const Case& c : std::vector<Case>{{WHITE_BRUSH, OBJ_BRUSH},
                                         {BLACK_BRUSH, OBJ_BRUSH},
                                         {NULL_BRUSH, OBJ_BRUSH},
                                         {WHITE_PEN, OBJ_PEN},
                                         {BLACK_PEN, OBJ_PEN},
                                         {NULL_PEN, OBJ_PEN},
                                         {DEFAULT_GUI_FONT, OBJ_FONT}}) {
    HGDIOBJ stock = GetStockObject(c.index);
    ASSERT_NE(stock, nullptr) << c.index;
    EXPECT_EQ(GetStockObject(c.index), stock);
    // Deleting a stock object reports success but does nothing, so code that deletes whatever
    // SelectObject returned does no harm when that was a default.
    EXPECT_TRUE(DeleteObject(stock));
    EXPECT_EQ(GetObjectType(stock), c.type) << c.index;
  }
  EXPECT_EQ(GetStockObject(3), nullptr) << "not a stock object here";
  TestSurface surface(4, 4);
  RECT all{0, 0, 4, 4};
  DeleteObject(GetStockObject(BLACK_BRUSH));
  ASSERT_NE(FillRect(surface.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_EQ(surface.At(3, 3), kBlack);
}

TEST(GdiObjects, SelectObjectGivesThePreviousObjectOfTheSameKind) {
  HDC dc = CreateCompatibleDC(nullptr);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HBRUSH brush = CreateSolidBrush(kRed);
  HFONT font = NewFont(-14);
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  // The first selection of each kind reveals the default of a new DC: black pen, white brush and
  // the GUI font.
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(dc, font), GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ defaultBitmap = SelectObject(dc, bitmap);
  EXPECT_EQ(GetObjectType(defaultBitmap), OBJ_BITMAP);
  EXPECT_EQ(SelectObject(dc, pen), pen) << "selecting it again";
  // This takes the pen out of the DC. The brush and font stay selected until DeleteDC releases
  // them, and the deletions at the end still succeed.
  EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_PEN)), pen);
  EXPECT_EQ(SelectObject(dc, brush), brush) << "brushes untouched by pens";
  EXPECT_EQ(SelectObject(dc, defaultBitmap), bitmap);

  HBRUSH gone = CreateSolidBrush(kRed);
  DeleteObject(gone);
  // Three ways to be unusable: a deleted object, a live handle of a kind that cannot be selected,
  // and a number that was never a handle.
  for (HGDIOBJ bad : {static_cast<HGDIOBJ>(gone), static_cast<HGDIOBJ>(dc), reinterpret_cast<HGDIOBJ>(0x1234)}) {
    SetLastError(0);
    EXPECT_EQ(SelectObject(dc, bad), HGDI_ERROR);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // A bad DC gives null, whereas a bad object gives HGDI_ERROR.
  EXPECT_EQ(SelectObject(nullptr, pen), nullptr);
  DeleteDC(dc);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(font),
                         static_cast<HGDIOBJ>(bitmap)}) {
    EXPECT_TRUE(DeleteObject(object));
  }
}

TEST(GdiObjects, AnObjectDeletedWhileSelectedStaysUsableUntilDeselected) {
  // Taken before the surface opens, so the surface's own DC accounts for one in each count below.
  std::size_t start = LiveGdiObjectCount();
  TestSurface surface(10, 10);
  HBRUSH green = CreateSolidBrush(kGreen);
  HGDIOBJ oldBrush = SelectObject(surface.dc(), green);
  EXPECT_TRUE(DeleteObject(green));
  EXPECT_EQ(LiveGdiObjectCount(), start + 2) << "the DC and its brush";

  HDC other = CreateCompatibleDC(nullptr);
  // Deletion takes effect at once for new selections, even though the DC that already holds the
  // brush keeps it alive.
  EXPECT_EQ(SelectObject(other, green), HGDI_ERROR) << "no new use of a deleted object";
  DeleteDC(other);

  ASSERT_TRUE(Rectangle(surface.dc(), 0, 0, 10, 10));
  EXPECT_EQ(surface.At(5, 5), kGreen) << "drawing still uses it";
  // The deleted brush's handle is still returned here, and this deselection is what finally frees
  // it.
  EXPECT_EQ(SelectObject(surface.dc(), oldBrush), green);
  EXPECT_EQ(LiveGdiObjectCount(), start + 1) << "freed once deselected";
  EXPECT_EQ(GetObjectType(green), 0u);

  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HDC memory = CreateCompatibleDC(surface.dc());
  HBITMAP bitmap = CreateCompatibleBitmap(surface.dc(), 8, 8);
  SelectObject(memory, pen);
  SelectObject(memory, bitmap);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(bitmap));
  // The four are the surface's DC, the memory DC, and the pen and bitmap that are deleted but
  // still selected. The memory DC's default bitmap adds nothing to the count.
  EXPECT_EQ(LiveGdiObjectCount(), start + 4);
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_EQ(LiveGdiObjectCount(), start + 1) << "the DC took its deleted pen and bitmap along";
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneMemoryContextAtATime) {
  TestSurface surface(4, 4);
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(surface.dc(), 4, 4);
  HGDIOBJ firstDefault = SelectObject(first, bitmap);
  ASSERT_NE(firstDefault, nullptr);
  // A busy bitmap gives null rather than HGDI_ERROR, and the first DC keeps it, as the later
  // deselection shows.
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_EQ(SelectObject(surface.dc(), bitmap), nullptr) << "a window's DC holds no bitmap";
  EXPECT_EQ(SelectObject(first, firstDefault), bitmap);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  DeleteDC(first);
  DeleteDC(second);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiObjects, CompatibleBitmapsTakeTheFormatTheContextHolds) {
  TestSurface surface(4, 4);
  // Being created from a colour DC does not help: the new memory DC still starts with a monochrome
  // bitmap.
  HDC memory = CreateCompatibleDC(surface.dc());
  struct Case {
    const char* name;
    HDC dc;
    cairo_format_t format;
  };
  HBITMAP fromDefault = nullptr;
  // The classic trap: a fresh memory DC holds its 1 x 1 monochrome bitmap.
  for (const Case& c : std::vector<Case>{{"window DC", surface.dc(), CAIRO_FORMAT_RGB24},
                                         {"fresh memory DC", memory, CAIRO_FORMAT_A1}}) {
    SCOPED_TRACE(c.name);
    HBITMAP bitmap = CreateCompatibleBitmap(c.dc, 6, 3);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(BitmapSurface(bitmap)), c.format);
    EXPECT_EQ(cairo_image_surface_get_width(BitmapSurface(bitmap)), 6);
    EXPECT_EQ(cairo_image_surface_get_height(BitmapSurface(bitmap)), 3);
    // The colour bitmap is kept for the next step, where selecting it into memory changes what
    // compatible means for that DC.
    if (c.format == CAIRO_FORMAT_RGB24) {
      fromDefault = bitmap;
    } else {
      DeleteObject(bitmap);
    }
  }
  HGDIOBJ old = SelectObject(memory, fromDefault);
  HBITMAP colour = CreateCompatibleBitmap(memory, 2, 2);
  EXPECT_EQ(cairo_image_surface_get_format(BitmapSurface(colour)), CAIRO_FORMAT_RGB24)
      << "a memory DC holding a colour bitmap makes colour ones";
  SelectObject(memory, old);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 2, 2), nullptr);
  DeleteDC(memory);
  DeleteObject(fromDefault);
  DeleteObject(colour);
}

TEST(GdiObjects, AMonochromeBitmapKeepsTheNearerOfBlackAndWhite) {
  struct Case {
    COLORREF drawn;
    COLORREF kept;
  };
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(memory, 4, 4);
  HGDIOBJ old = SelectObject(memory, mono);
  RECT all{0, 0, 4, 4};
  // Red is one full channel away from black and two away from white, so it is kept as black.
  // Yellow is the other way round and becomes white.
  for (const Case& c : std::vector<Case>{{kWhite, kWhite},
                                         {kBlack, kBlack},
                                         {kRed, kBlack},
                                         {kBlue, kBlack},
                                         {RGB(255, 255, 0), kWhite},
                                         {RGB(200, 200, 200), kWhite}}) {
    HBRUSH brush = CreateSolidBrush(c.drawn);
    ASSERT_NE(FillRect(memory, &all, brush), 0);
    EXPECT_EQ(GetPixel(memory, 2, 2), c.kept) << std::hex << c.drawn;
    DeleteObject(brush);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(mono);
}

TEST(GdiObjects, CreateBitmapReadsMonochromeRowsPaddedToWholeWords) {
  struct Case {
    int width;
    int rowBytes;  // WORD-aligned, not byte- or DWORD-aligned
  };
  // A row takes (width + 15) / 16 * 2 bytes. Width 33 tells the rules apart: bytes would give 5,
  // WORDs give 6 and DWORDs 8. Several rows are needed because a wrong stride first shows in the
  // second.
  for (const Case& c : std::vector<Case>{{3, 2}, {9, 2}, {17, 4}, {33, 6}}) {
    SCOPED_TRACE(c.width);
    constexpr int kHeight = 3;
    // The pattern shifts by one pixel per row, so rows read from the wrong offset do not match by
    // chance.
    auto lit = [](int x, int y) { return (x + y) % 3 == 0; };
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(c.rowBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The leftmost pixel is the highest bit of its byte. For x = 9, y = 0 this sets 0x80 >> 1
        // = 0x40 in byte 1.
        if (lit(x, y))
          bits[static_cast<std::size_t>(y * c.rowBytes + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    HBITMAP bitmap = CreateBitmap(c.width, kHeight, 1, 1, bits.data());
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < c.width; ++x) {
        EXPECT_EQ(GetPixel(memory, x, y), lit(x, y) ? kWhite : kBlack) << x << ", " << y;
      }
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }
}

TEST(GdiObjects, CreateBitmapReadsColourRowsAsBlueGreenRedBytes) {
  // The third pixel has three different channel values, so any swap of the byte order would show.
  std::array<std::uint8_t, 12> bits{0x00, 0x00, 0xFF, 0xFF,   // red
                                    0x00, 0xA0, 0x00, 0xFF,   // green
                                    0x30, 0x20, 0x10, 0xFF};  // RGB(0x10, 0x20, 0x30)
  HBITMAP bitmap = CreateBitmap(3, 1, 1, 32, bits.data());
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  EXPECT_EQ(GetPixel(memory, 0, 0), kRed);
  EXPECT_EQ(GetPixel(memory, 1, 0), kGreen);
  EXPECT_EQ(GetPixel(memory, 2, 0), RGB(0x10, 0x20, 0x30));
  // Column 3 is one past the last pixel, and reading outside the bitmap gives CLR_INVALID rather
  // than a colour.
  EXPECT_EQ(GetPixel(memory, 3, 0), CLR_INVALID);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);

  for (UINT bitsPerPixel : {8u, 24u}) {
    SetLastError(0);
    EXPECT_EQ(CreateBitmap(2, 2, 1, bitsPerPixel, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // A negative size is refused, while a zero size is accepted and replaced by a small placeholder,
  // whatever depth was asked for.
  EXPECT_EQ(CreateBitmap(-1, 2, 1, 32, nullptr), nullptr);
  HBITMAP empty = CreateBitmap(0, 5, 1, 32, nullptr);
  ASSERT_NE(empty, nullptr) << "an empty size gives the 1 x 1 monochrome bitmap";
  EXPECT_EQ(cairo_image_surface_get_format(BitmapSurface(empty)), CAIRO_FORMAT_A1);
}

TEST(GdiObjects, DeviceCapsReportTheSystemDpiAndTheSurface) {
  // The system DPI is shared by the whole process, so it is reset before the test and again at its
  // end to keep 144 from reaching other tests.
  ResetDesktop();
  TestSurface surface(64, 48);
  HDC memory = CreateCompatibleDC(nullptr);
  for (UINT dpi : {96u, 144u}) {
    // Both DCs exist before the change, so they must report the DPI current at the time of the
    // query, not one stored at creation.
    SetSystemDpi(dpi);
    for (HDC dc : {surface.dc(), memory}) {
      EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), static_cast<int>(dpi));
      EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), static_cast<int>(dpi));
      // The memory DC reports 32 too, although the bitmap it holds is monochrome.
      EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    }
  }
  EXPECT_EQ(GetDeviceCaps(surface.dc(), HORZRES), 64);
  EXPECT_EQ(GetDeviceCaps(surface.dc(), VERTRES), 48);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 0);
  DeleteDC(memory);
  ResetDesktop();
}

TEST(GdiObjects, ColourAndModeSettersGiveThePreviousValue) {
  TestSurface surface(4, 4);
  // The first call of each pair reveals the default, and the second proves that the first value
  // was stored.
  EXPECT_EQ(SetTextColor(surface.dc(), kRed), kBlack);
  EXPECT_EQ(SetTextColor(surface.dc(), kBlue), kRed);
  EXPECT_EQ(SetBkColor(surface.dc(), kGreen), kWhite);
  EXPECT_EQ(SetBkColor(surface.dc(), kRed), kGreen);
  EXPECT_EQ(SetBkMode(surface.dc(), TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(surface.dc(), OPAQUE), TRANSPARENT);
  // Zero is the failure value for modes, for an unknown mode as well as for a null DC. The colour
  // setters use CLR_INVALID, because 0 is a valid colour, black.
  EXPECT_EQ(SetBkMode(surface.dc(), 7), 0);
  EXPECT_EQ(SetBkMode(surface.dc(), TRANSPARENT), OPAQUE) << "a bad mode changes nothing";
  EXPECT_EQ(SetTextColor(nullptr, kRed), CLR_INVALID);
  EXPECT_EQ(SetBkColor(nullptr, kRed), CLR_INVALID);
  EXPECT_EQ(SetBkMode(nullptr, OPAQUE), 0);
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
