// Device contexts of windows and the screen, and the pixels they reach:
// children draw into their top-level window's surface at their offset and
// paint over their parent after it, a resized window gets a new surface.
#include "platform/win32k/gdi.h"
#include "platform/win32k/tests/window_test_support.h"

namespace tamrel::platform::window_test {
namespace {

using namespace win32k;

constexpr COLORREF kParentColor = RGB(10, 20, 30);
constexpr COLORREF kChildColor = RGB(200, 100, 50);

std::uint32_t Pixel(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

void FillClient(HWND hwnd, HDC dc, COLORREF color) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

class WindowPaintTest : public WindowTest {
 protected:
  // Every recording window paints its whole client: the top-level one in
  // the parent's colour, children in theirs.
  void SetUp() override {
    WindowTest::SetUp();
    Recorder::Get().SetAnswer([](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (msg != WM_PAINT) return std::nullopt;
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      FillClient(hwnd, dc, GetParent(hwnd) == nullptr ? kParentColor : kChildColor);
      EndPaint(hwnd, &ps);
      return 0;
    });
  }
};

TEST_F(WindowPaintTest, ChildrenPaintOverTheirParentAtTheirOffset) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 100, 80);
  HWND child = Child(top, 1, RECT{20, 10, 50, 30});
  Child(child, 2, RECT{5, 5, 10, 10});
  Picture picture;
  ASSERT_TRUE(CaptureWindow(top, picture));
  ASSERT_EQ(picture.width, 100);
  EXPECT_EQ(picture.at(19, 10), Pixel(kParentColor));
  EXPECT_EQ(picture.at(20, 10), Pixel(kChildColor));
  EXPECT_EQ(picture.at(49, 29), Pixel(kChildColor));
  EXPECT_EQ(picture.at(50, 29), Pixel(kParentColor)) << "right edge exclusive";

  // Repainting only the parent leaves the child on top.
  std::size_t paintsBefore = Recorder::Get().Where(WM_PAINT).size();
  InvalidateRect(top, nullptr, TRUE);
  ASSERT_TRUE(CaptureWindow(top, picture));
  EXPECT_EQ(picture.at(30, 20), Pixel(kChildColor));
  std::vector<HWND> order;
  for (const Received& r : Recorder::Get().Where(WM_PAINT)) order.push_back(r.hwnd);
  ASSERT_EQ(order.size(), paintsBefore + 3) << "the parent, the child and the grandchild";
  EXPECT_EQ(order[paintsBefore], top);

  // A hidden child leaves its place to the parent.
  ShowWindow(child, SW_HIDE);
  ASSERT_TRUE(CaptureWindow(top, picture));
  EXPECT_EQ(picture.at(30, 20), Pixel(kParentColor));
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(CaptureWindow(top, picture)) << "a hidden window has no picture";
}

TEST_F(WindowPaintTest, GetDcOfAChildDrawsWithinItsClientOnly) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 100, 80);
  HWND child = Child(top, 1, RECT{20, 10, 50, 30});
  Picture picture;
  ASSERT_TRUE(CaptureWindow(top, picture));
  HDC dc = GetDC(child);
  ASSERT_NE(dc, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
  RECT beyond{-10, -10, 200, 200};
  FillRect(dc, &beyond, brush);
  DeleteObject(brush);
  EXPECT_EQ(ReleaseDC(child, dc), 1);
  EXPECT_EQ(ReleaseDC(child, dc), 0) << "released once";
  ASSERT_TRUE(CaptureWindow(top, picture));
  EXPECT_EQ(picture.at(20, 10), Pixel(RGB(0, 255, 0)));
  EXPECT_EQ(picture.at(49, 29), Pixel(RGB(0, 255, 0)));
  EXPECT_EQ(picture.at(19, 10), Pixel(kParentColor)) << "clipped to the child";
  EXPECT_EQ(picture.at(50, 30), Pixel(kParentColor));
}

TEST_F(WindowPaintTest, TheScreenDcHasTheScreensSize) {
  SetScreenSize(800, 600);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 800);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 600);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST_F(WindowPaintTest, AResizedWindowGetsASurfaceOfItsNewSizeAndRepaints) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 100, 80);
  Picture picture;
  ASSERT_TRUE(CaptureWindow(top, picture));
  ASSERT_TRUE(MoveWindow(top, 0, 0, 140, 50, FALSE));
  ASSERT_TRUE(CaptureWindow(top, picture));
  EXPECT_EQ(picture.width, 140);
  EXPECT_EQ(picture.height, 50);
  EXPECT_EQ(picture.at(139, 49), Pixel(kParentColor)) << "repainted although MoveWindow asked for no redraw";
}

TEST_F(WindowPaintTest, UpdateWindowPaintsAtOnceOnlyWhenSomethingIsInvalid) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 100, 80);
  ASSERT_TRUE(UpdateWindow(top));
  EXPECT_EQ(Recorder::Get().Where(WM_PAINT).size(), 1u);
  ASSERT_TRUE(UpdateWindow(top));
  EXPECT_EQ(Recorder::Get().Where(WM_PAINT).size(), 1u) << "nothing left to paint";
  RECT corner{0, 0, 5, 5};
  InvalidateRect(top, &corner, FALSE);
  ASSERT_TRUE(UpdateWindow(top));
  EXPECT_EQ(Recorder::Get().Where(WM_PAINT).size(), 2u);
}

}  // namespace
}  // namespace tamrel::platform::window_test
