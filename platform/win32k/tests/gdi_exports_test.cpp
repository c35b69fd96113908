// Drawing through gdi32.dll and user32.dll bound by name, as the client's
// window binds them: the same pixels and objects as the window system's own
// calls give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>

#include "platform/bound_proc.h"
#include "platform/loader.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/tests/gdi_fixture.h"
#include "platform/winbase.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace tamrel::platform::win32k::testing {
namespace {

// Calls GDI and user functions through BoundProc objects, each naming a DLL and an export, while
// the surfaces and object counts come from the window system's direct calls. Agreement between the
// two routes is what the tests check: a handle made on one side must work on the other. The
// decltype of each declaration supplies the signature, so the calls are type-checked although the
// target is named by a string. The fixture sets the system directory variable before each test
// body runs.
inline BoundProc<decltype(win32::CreateCompatibleDC)> createCompatibleDC{u"gdi32.dll", "CreateCompatibleDC"};
inline BoundProc<decltype(win32::CreateCompatibleBitmap)> createCompatibleBitmap{u"gdi32.dll",
                                                                                 "CreateCompatibleBitmap"};
inline BoundProc<decltype(win32::CreateBitmap)> createBitmap{u"gdi32.dll", "CreateBitmap"};
inline BoundProc<decltype(win32::SelectObject)> selectObject{u"gdi32.dll", "SelectObject"};
inline BoundProc<decltype(win32::DeleteObject)> deleteObject{u"gdi32.dll", "DeleteObject"};
inline BoundProc<decltype(win32::DeleteDC)> deleteDC{u"gdi32.dll", "DeleteDC"};
inline BoundProc<decltype(win32::CreateSolidBrush)> createSolidBrush{u"gdi32.dll", "CreateSolidBrush"};
inline BoundProc<decltype(win32::CreatePen)> createPen{u"gdi32.dll", "CreatePen"};
inline BoundProc<decltype(win32::Polyline)> polyline{u"gdi32.dll", "Polyline"};
inline BoundProc<decltype(win32::Ellipse)> ellipse{u"gdi32.dll", "Ellipse"};
inline BoundProc<decltype(win32::BitBlt)> bitBlt{u"gdi32.dll", "BitBlt"};
inline BoundProc<decltype(win32::FillRect)> fillRect{u"user32.dll", "FillRect"};
inline BoundProc<decltype(win32::CreateIconIndirect)> createIconIndirect{u"user32.dll", "CreateIconIndirect"};
inline BoundProc<decltype(win32::GetIconInfo)> getIconInfo{u"user32.dll", "GetIconInfo"};
inline BoundProc<decltype(win32::DestroyIcon)> destroyIcon{u"user32.dll", "DestroyIcon"};
inline BoundProc<decltype(win32::GetLastError)> getLastError{u"kernel32.dll", "GetLastError"};

constexpr int kIconSize = 32;
constexpr COLORREF kIconBackground = RGB(16, 40, 32);
constexpr COLORREF kIconInk = RGB(120, 220, 160);

class GdiExports : public ::testing::Test {
 protected:
  // The last argument makes setenv replace a value already in the environment, so the tests do not
  // depend on the caller's setting.
  void SetUp() override { setenv(kSystemDirectoryVariable, TAMREL_STANDIN_PROGRAMS_DIR, 1); }
};

// The client's tray icon recipe: a 32 x 32 colour picture drawn in a memory
// DC with strokes and leaves, an all-opaque mask, CreateIconIndirect, and
// every bitmap and DC deleted again.
HICON BuildIcon(HDC screen) {
  HDC memory = createCompatibleDC(nullptr);
  // Compatible with screen rather than memory, whose default bitmap is monochrome and would give a
  // monochrome icon picture.
  HBITMAP colour = createCompatibleBitmap(screen, kIconSize, kIconSize);
  HGDIOBJ oldBitmap = selectObject(memory, colour);
  HBRUSH background = createSolidBrush(kIconBackground);
  RECT all{0, 0, kIconSize, kIconSize};
  fillRect(memory, &all, background);
  // FillRect takes the brush as an argument and never leaves it selected, so it can be deleted at
  // once.
  deleteObject(background);
  HGDIOBJ oldPen = selectObject(memory, createPen(PS_SOLID, 3, kIconInk));
  POINT trunk[] = {{16, 30}, {16, 12}};
  polyline(memory, trunk, 2);
  // Restoring the old pen returns the wide one, which is then deleted. The ellipse below gets its
  // own pen of width 1, so its outline stays inside the small box.
  deleteObject(selectObject(memory, oldPen));
  HGDIOBJ oldBrush = selectObject(memory, createSolidBrush(kIconInk));
  oldPen = selectObject(memory, createPen(PS_SOLID, 1, kIconInk));
  ellipse(memory, 20, 4, 26, 10);
  deleteObject(selectObject(memory, oldBrush));
  deleteObject(selectObject(memory, oldPen));
  // The picture must leave the DC before it is deleted below, since a bitmap deleted while
  // selected lives on until it is deselected.
  selectObject(memory, oldBitmap);
  // One bit per pixel: 32 x 32 / 8 = 128 bytes, with rows of 4 bytes that need no padding. A zero
  // mask bit means the picture's pixel is shown, so all zeros is fully opaque.
  std::array<std::uint8_t, 128> opaque{};
  HBITMAP mask = createBitmap(kIconSize, kIconSize, 1, 1, opaque.data());
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = createIconIndirect(&info);
  deleteObject(mask);
  deleteObject(colour);
  deleteDC(memory);
  return icon;
}

TEST_F(GdiExports, TheTrayIconRecipeDrawsThroughTheLoadedLibrariesAndLeavesNothingBehind) {
  TestSurface screen(4, 4);
  TestSurface picture(kIconSize, kIconSize);
  // Counted after both surfaces are open, so their DCs belong to the baseline and do not disturb
  // the differences below.
  std::size_t start = LiveGdiObjectCount();
  HICON icon = BuildIcon(screen.dc());
  ASSERT_NE(icon, nullptr) << getLastError();
  EXPECT_EQ(LiveGdiObjectCount(), start + 1) << "only the icon is left";

  ICONINFO info{};
  // GetIconInfo hands out bitmaps that the caller must delete. Both are deleted below, or the
  // final count would stay above start.
  ASSERT_TRUE(getIconInfo(icon, &info));
  HDC memory = createCompatibleDC(picture.dc());
  HGDIOBJ old = selectObject(memory, info.hbmColor);
  ASSERT_TRUE(bitBlt(picture.dc(), 0, 0, kIconSize, kIconSize, memory, 0, 0, SRCCOPY));
  selectObject(memory, old);
  deleteDC(memory);
  EXPECT_EQ(picture.At(1, 1), kIconBackground);
  EXPECT_EQ(picture.At(16, 20), kIconInk) << "the trunk";
  EXPECT_EQ(picture.At(15, 20), kIconInk) << "three pixels wide";
  // The ellipse's box runs from 20, 4 to 26, 10, which puts its centre at 23, 7.
  EXPECT_EQ(picture.At(23, 7), kIconInk) << "a leaf";
  deleteObject(info.hbmColor);
  deleteObject(info.hbmMask);
  EXPECT_TRUE(destroyIcon(icon));
  EXPECT_EQ(LiveGdiObjectCount(), start);
}

TEST_F(GdiExports, TheLoadedLibrariesShareOneHandleTableAndOneLastError) {
  HBRUSH brush = createSolidBrush(kIconInk);
  EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH) << "made through gdi32.dll, known to the window system";
  TestSurface surface(4, 4);
  RECT all{0, 0, 4, 4};
  // Three routes meet here: a brush from gdi32.dll, a fill from user32.dll and a DC opened
  // directly.
  EXPECT_NE(fillRect(surface.dc(), &all, brush), 0);
  EXPECT_EQ(surface.At(2, 2), kIconInk);
  EXPECT_TRUE(deleteObject(brush));
  EXPECT_EQ(selectObject(surface.dc(), brush), HGDI_ERROR);
  EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
  // The dead brush handle is no icon either. The different error code shows that a failure in
  // user32.dll replaces the one gdi32.dll left, both read through kernel32.dll.
  EXPECT_FALSE(destroyIcon(reinterpret_cast<HICON>(brush)));
  EXPECT_EQ(getLastError(), ERROR_INVALID_CURSOR_HANDLE);
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
