// Icons keep their own copies of the caller's bitmaps and hand out new ones.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

constexpr int kSize = 32;

// The colour of a bitmap's pixel, read through a memory DC.
COLORREF BitmapPixel(HBITMAP bitmap, int x, int y) {
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  COLORREF pixel = GetPixel(memory, x, y);
  // Takes the bitmap out of the DC again, so that the caller can select or delete it afterwards.
  SelectObject(memory, old);
  DeleteDC(memory);
  return pixel;
}

// Fills a kSize square through a DC of its own. The brush is passed to FillRect and not selected,
// so it can be deleted at once.
void Paint(HBITMAP bitmap, COLORREF color) {
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  RECT all{0, 0, kSize, kSize};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  SelectObject(memory, old);
  DeleteDC(memory);
}

TEST(IconObjects, AnIconKeepsCopiesOfTheCallersBitmaps) {
  // Counted before the surface below is made, which is why the final count is one higher.
  std::size_t start = LiveGdiObjectCount();
  TestSurface screen(4, 4);
  HBITMAP colour = CreateCompatibleBitmap(screen.dc(), kSize, kSize);
  Paint(colour, kRed);
  // One bit per pixel: 32 * 32 / 8 = 128 bytes, or 4 for each row. The zero bits read back as
  // black further down.
  std::array<std::uint8_t, kSize * kSize / 8> zeros{};
  HBITMAP mask = CreateBitmap(kSize, kSize, 1, 1, zeros.data());
  // The hot spot is given as 0, 0, yet GetIconInfo reports 16, 16, because for an icon the centre
  // counts and not these fields.
  ICONINFO made{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&made);
  ASSERT_NE(icon, nullptr);

  Paint(colour, kBlue);  // the caller's bitmap changes, then goes, as the client's does
  EXPECT_TRUE(DeleteObject(colour));
  EXPECT_TRUE(DeleteObject(mask));

  ICONINFO got{};
  ASSERT_TRUE(GetIconInfo(icon, &got));
  EXPECT_TRUE(got.fIcon);
  EXPECT_EQ(got.xHotspot, static_cast<DWORD>(kSize / 2)) << "an icon's hot spot is its centre";
  EXPECT_EQ(got.yHotspot, static_cast<DWORD>(kSize / 2));
  ASSERT_NE(got.hbmColor, nullptr);
  ASSERT_NE(got.hbmMask, nullptr);
  // A handle of its own, whose pixel is still the red from before the caller repainted the
  // original blue.
  EXPECT_NE(got.hbmColor, colour);
  EXPECT_EQ(BitmapPixel(got.hbmColor, 5, 5), kRed);
  EXPECT_EQ(BitmapPixel(got.hbmMask, 5, 5), kBlack);

  Paint(got.hbmColor, kGreen);  // nor do the copies handed out share the icon's pixels
  ICONINFO again{};
  ASSERT_TRUE(GetIconInfo(icon, &again));
  EXPECT_EQ(BitmapPixel(again.hbmColor, 5, 5), kRed);

  // Each GetIconInfo call hands over a colour and a mask bitmap that the caller owns. Two calls
  // make four to delete, or the count below would not match.
  for (HBITMAP copy : {got.hbmColor, got.hbmMask, again.hbmColor, again.hbmMask}) EXPECT_TRUE(DeleteObject(copy));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(LiveGdiObjectCount(), start + 1) << "only the test's own DC is left";
  SetLastError(0);
  // A destroyed icon's handle is stale: destroying it again fails with an error code, and
  // GetIconInfo refuses it too.
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
  EXPECT_FALSE(GetIconInfo(icon, &got));
}

// The mask is tried as null and as a deleted bitmap, both times with a live colour bitmap, so the
// mask is the reason for the refusal.
TEST(IconObjects, CreateIconIndirectNeedsALiveMask) {
  HBITMAP colour = CreateBitmap(kSize, kSize, 1, 32, nullptr);
  HBITMAP gone = CreateBitmap(kSize, kSize, 1, 1, nullptr);
  DeleteObject(gone);
  for (ICONINFO info : {ICONINFO{TRUE, 0, 0, nullptr, colour}, ICONINFO{TRUE, 0, 0, gone, colour}}) {
    SetLastError(0);
    EXPECT_EQ(CreateIconIndirect(&info), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(CreateIconIndirect(nullptr), nullptr);
  DeleteObject(colour);
}

// Loading gives the same shared handle each time. DestroyIcon reports success on it but leaves it
// alive, as the GetIconInfo after it shows.
TEST(IconObjects, TheStockApplicationIconLoadsAndIsNeverDestroyed) {
  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), icon);
  EXPECT_TRUE(DestroyIcon(icon));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_NE(info.hbmColor, nullptr);
  // The bitmaps handed out are the caller's to delete, even when the icon is a stock one.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST(IconObjects, IconsNoModuleHoldsAreNotFound) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x400000);
  // An integer resource id carried in a string pointer, the form in which LoadIconW takes numbered
  // icons.
  LPCWSTR unknownId = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32600));
  struct Case {
    HINSTANCE instance;
    LPCWSTR name;
  };
  // Three ways to miss: an unknown number without a module, a stock id asked of a module, and a
  // name without a module. IDI_APPLICATION is found only when the instance is null.
  for (const Case& c : std::vector<Case>{{nullptr, unknownId}, {module, IDI_APPLICATION}, {nullptr, u"APPICON"}}) {
    SetLastError(0);
    EXPECT_EQ(LoadIconW(c.instance, c.name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  }
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
