// A small window drawn as a DPI-aware program draws it, through the loaded
// user32.dll and gdi32.dll: a class brush background, a panel, a rounded
// rectangle, an ellipse, text and an owner-drawn button, at 96 and 144 DPI,
// checked pixel by pixel and saved as PNG files under the build directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/bound_proc.h"
#include "platform/loader.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/script_control.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace tamrel::platform {
namespace {

// Each binding joins a function's declared type to the DLL and export it is called through, so the
// window is made and drawn by way of the DLLs. The win32k:: helpers used further down are called
// directly.
BoundProc<decltype(win32::RegisterClassExW)> registerClassEx{u"user32.dll", "RegisterClassExW"};
BoundProc<decltype(win32::CreateWindowExW)> createWindowEx{u"user32.dll", "CreateWindowExW"};
BoundProc<decltype(win32::DefWindowProcW)> defWindowProc{u"user32.dll", "DefWindowProcW"};
BoundProc<decltype(win32::AdjustWindowRect)> adjustWindowRect{u"user32.dll", "AdjustWindowRect"};
BoundProc<decltype(win32::GetMessageW)> getMessage{u"user32.dll", "GetMessageW"};
BoundProc<decltype(win32::DispatchMessageW)> dispatchMessage{u"user32.dll", "DispatchMessageW"};
BoundProc<decltype(win32::PostMessageW)> postMessage{u"user32.dll", "PostMessageW"};
BoundProc<decltype(win32::SendMessageW)> sendMessage{u"user32.dll", "SendMessageW"};
BoundProc<decltype(win32::PostQuitMessage)> postQuitMessage{u"user32.dll", "PostQuitMessage"};
BoundProc<decltype(win32::BeginPaint)> beginPaint{u"user32.dll", "BeginPaint"};
BoundProc<decltype(win32::EndPaint)> endPaint{u"user32.dll", "EndPaint"};
BoundProc<decltype(win32::FillRect)> fillRect{u"user32.dll", "FillRect"};
BoundProc<decltype(win32::DrawTextW)> drawText{u"user32.dll", "DrawTextW"};
BoundProc<decltype(win32::EnableWindow)> enableWindow{u"user32.dll", "EnableWindow"};
BoundProc<decltype(win32::GetDpiForSystem)> getDpiForSystem{u"user32.dll", "GetDpiForSystem"};
BoundProc<decltype(win32::CreateSolidBrush)> createSolidBrush{u"gdi32.dll", "CreateSolidBrush"};
BoundProc<decltype(win32::CreatePen)> createPen{u"gdi32.dll", "CreatePen"};
BoundProc<decltype(win32::SelectObject)> selectObject{u"gdi32.dll", "SelectObject"};
BoundProc<decltype(win32::DeleteObject)> deleteObject{u"gdi32.dll", "DeleteObject"};
BoundProc<decltype(win32::RoundRect)> roundRect{u"gdi32.dll", "RoundRect"};
BoundProc<decltype(win32::Ellipse)> ellipse{u"gdi32.dll", "Ellipse"};
BoundProc<decltype(win32::SetTextColor)> setTextColor{u"gdi32.dll", "SetTextColor"};
BoundProc<decltype(win32::SetBkMode)> setBkMode{u"gdi32.dll", "SetBkMode"};

constexpr WCHAR kClassName[] = u"TamrelDrawnTestWindow";
constexpr int kButtonId = 1;
// Asks the window's own thread to end its loop. PostQuitMessage acts on the calling thread, so the
// test cannot simply call it from outside.
constexpr UINT kQuit = WM_APP + 1;
// All seven colours differ, so a single pixel tells which part was drawn there.
constexpr COLORREF kBackground = RGB(32, 36, 48);
constexpr COLORREF kPanel = RGB(240, 242, 245);
constexpr COLORREF kRound = RGB(0, 150, 136);
constexpr COLORREF kEllipse = RGB(230, 81, 0);
constexpr COLORREF kButtonNormal = RGB(0, 120, 215);
constexpr COLORREF kButtonPushed = RGB(0, 84, 153);
constexpr COLORREF kButtonDisabled = RGB(160, 160, 160);

// The layout at 96 DPI; the procedure scales it as a DPI-aware program does.
constexpr int kClientWidth = 320;
// The panel ends at y = 110 and the button starts at 124, so background shows between and below
// them.
constexpr int kClientHeight = 180;
constexpr RECT kPanelRect{10, 10, 310, 110};
constexpr RECT kRoundRect{20, 20, 140, 80};
// The full width and height of the corner's ellipse, so the corner radius is 12.
constexpr int kRoundCorner = 24;
constexpr RECT kEllipseRect{160, 20, 220, 80};
constexpr RECT kTextRect{226, 20, 310, 80};
constexpr RECT kButtonRect{20, 124, 140, 160};

// Multiplies before dividing to keep the precision; the rest is cut off. At 144 DPI 20 becomes 30,
// and 21 becomes 31 (from 31.5).
int Scale(int pixels) { return pixels * static_cast<int>(getDpiForSystem()) / 96; }
// Scales the edges and not the size, so edges that meet at 96 DPI, such as the right sides of the
// panel and the text, still meet after rounding.
RECT Scale(const RECT& r) { return RECT{Scale(r.left), Scale(r.top), Scale(r.right), Scale(r.bottom)}; }

void FillColor(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = createSolidBrush(color);
  fillRect(dc, &rect, brush);
  deleteObject(brush);
}

// Draws with a pen of the fill's colour, so the outline does not stand out and pixels at the edge
// can be checked against the same colour.
void Shape(HDC dc, COLORREF color, const RECT& r, bool rounded) {
  HGDIOBJ oldBrush = selectObject(dc, createSolidBrush(color));
  HGDIOBJ oldPen = selectObject(dc, createPen(PS_SOLID, 1, color));
  if (rounded) {
    roundRect(dc, r.left, r.top, r.right, r.bottom, Scale(kRoundCorner), Scale(kRoundCorner));
  } else {
    ellipse(dc, r.left, r.top, r.right, r.bottom);
  }
  // Selecting the old object returns the one created above, which can be deleted now that the
  // context no longer uses it. The old brush and pen are not ours to delete.
  deleteObject(selectObject(dc, oldBrush));
  deleteObject(selectObject(dc, oldPen));
}

// Runs on the window's thread. Creation adds the button, painting draws everything but the
// background and the button, and the button's look is drawn when it asks through WM_DRAWITEM.
LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE: {
      RECT b = Scale(kButtonRect);
      // For a child window the menu parameter carries the control's id, by which SetUp finds the
      // button again.
      createWindowEx(0, u"BUTTON", u"Connect", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, b.left, b.top, b.right - b.left,
                     b.bottom - b.top, hwnd, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kButtonId)), nullptr,
                     nullptr);
      return 0;
    }
    case WM_PAINT: {
      // The background outside the panel is not drawn here; it comes from the class brush. Each
      // beginPaint needs its endPaint, or the window would stay marked as needing paint.
      PAINTSTRUCT ps{};
      HDC dc = beginPaint(hwnd, &ps);
      FillColor(dc, Scale(kPanelRect), kPanel);
      Shape(dc, kRound, Scale(kRoundRect), true);
      Shape(dc, kEllipse, Scale(kEllipseRect), false);
      RECT text = Scale(kTextRect);
      setTextColor(dc, RGB(0, 0, 0));
      // Without this the text would lie on a box in the context's background colour instead of on
      // the panel.
      setBkMode(dc, TRANSPARENT);
      // A length of -1 means the text ends at its zero. DT_VCENTER works only together with
      // DT_SINGLELINE.
      drawText(dc, u"Tamrel 已连接", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      endPaint(hwnd, &ps);
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      // Disabled is tested first, so it wins if both states are set.
      COLORREF color = (item->itemState & ODS_DISABLED) != 0   ? kButtonDisabled
                       : (item->itemState & ODS_SELECTED) != 0 ? kButtonPushed
                                                               : kButtonNormal;
      FillColor(item->hDC, item->rcItem, color);
      return TRUE;
    }
    case kQuit:
      postQuitMessage(0);
      return 0;
    default:
      return defWindowProc(hwnd, msg, wparam, lparam);
  }
}

std::uint32_t Pixel(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

class DrawnWindowTest : public ::testing::TestWithParam<UINT> {
 protected:
  // The order matters: the DPI is set before the window is made because the window's size and the
  // button's place are computed from it, and the class is registered before the thread creates a
  // window of it.
  void SetUp() override {
    setenv(kSystemDirectoryVariable, TAMREL_STANDIN_PROGRAMS_DIR, 1);
    win32k::ResetDesktop();
    win32k::ResetScript();
    win32k::SetSystemDpi(GetParam());
    background_ = createSolidBrush(kBackground);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Procedure;
    wc.hbrBackground = background_;
    wc.lpszClassName = kClassName;
    ASSERT_NE(registerClassEx(&wc), 0);
    // Carries the window handle from the new thread back to this one.
    std::promise<HWND> made;
    auto ready = made.get_future();
    // The thread that creates the window must also run its loop, as messages go to the creating
    // thread. It makes the window itself and reports the handle before it starts to loop.
    gui_ = std::thread([&made] {
      DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
      // Starts from the wanted client area and grows it by the frame and caption. The left and top
      // may become negative, so the size passed on is the difference of the edges.
      RECT outer{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
      adjustWindowRect(&outer, style, FALSE);
      made.set_value(createWindowEx(0, kClassName, u"Tamrel", style, 100, 100, outer.right - outer.left,
                                    outer.bottom - outer.top, nullptr, nullptr, nullptr, nullptr));
      // getMessage gives 0 for the quit message and -1 for an error; requiring more than 0 ends
      // the loop on both.
      MSG msg{};
      while (getMessage(&msg, nullptr, 0, 0) > 0) dispatchMessage(&msg);
    });
    // Blocks until the window exists. The button is made during WM_CREATE, so it can be looked up
    // right after.
    hwnd_ = ready.get();
    ASSERT_NE(hwnd_, nullptr);
    button_ = win32k::FindControl(hwnd_, kButtonId);
    ASSERT_NE(button_, nullptr);
  }

  void TearDown() override {
    // The thread was never started if an assertion in SetUp failed before it, for instance on
    // registering the class.
    if (gui_.joinable()) {
      postMessage(hwnd_, kQuit, 0, 0);
      gui_.join();
    }
    win32k::ResetDesktop();
    // Last, because the window class paints its background with this brush.
    deleteObject(background_);
  }

  win32k::Picture Capture() {
    win32k::Picture picture;
    EXPECT_TRUE(win32k::CaptureWindow(hwnd_, picture));
    return picture;
  }

  // The same arithmetic as Scale, but from the test's parameter instead of what getDpiForSystem
  // reports, so a wrong reported DPI shows up as a mismatch.
  static int S(int pixels) { return pixels * static_cast<int>(GetParam()) / 96; }

  HBRUSH background_ = nullptr;
  std::thread gui_;
  HWND hwnd_ = nullptr;
  HWND button_ = nullptr;
};

TEST_P(DrawnWindowTest, ShapesTextAndButtonLandWhereTheScaledLayoutPutsThem) {
  win32k::Picture picture = Capture();
  ASSERT_EQ(picture.width, S(kClientWidth));
  ASSERT_EQ(picture.height, S(kClientHeight));
  struct Probe {
    const char* what;
    // Given in 96 DPI layout pixels and scaled when read.
    int x96, y96;
    COLORREF expected;
  };
  // The two corner probes lie one pixel inside the bounding box but outside the curve. At (21, 21)
  // the corner's centre (32, 32) is about 15.6 away, more than the radius of 12, so the panel must
  // show through.
  const Probe probes[] = {
      {"class brush background", 4, 4, kBackground},
      {"background below the panel", 300, 170, kBackground},
      {"panel", 14, 100, kPanel},
      {"rounded rectangle's middle", 80, 50, kRound},
      {"rounded rectangle's edge middle", 21, 50, kRound},
      {"rounded corner cut away", 21, 21, kPanel},
      {"ellipse's middle", 190, 50, kEllipse},
      {"ellipse's box corner", 161, 21, kPanel},
      {"button", 80, 142, kButtonNormal},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(picture.at(S(p.x96), S(p.y96)), Pixel(p.expected)) << p.what << " at " << GetParam() << " DPI";
  }
  // The last column and row of a shape are exclusive, as GDI draws them.
  EXPECT_EQ(picture.at(S(kPanelRect.right) - 1, S(50)), Pixel(kPanel));
  // At 144 DPI the panel's right edge is 465: column 464 is still panel and 465 is background.
  EXPECT_EQ(picture.at(S(kPanelRect.right), S(50)), Pixel(kBackground));
  // Counts the pixels in the text's area that are not panel. The shapes of the glyphs depend on
  // the font, so only a minimum is asked for: more than 40 at 96 DPI and more than 60 at 144.
  int inked = 0;
  RECT text = Scale(kTextRect);
  for (int y = text.top; y < text.bottom; ++y) {
    for (int x = text.left; x < text.right; ++x) {
      if (picture.at(x, y) != Pixel(kPanel)) ++inked;
    }
  }
  EXPECT_GT(inked, S(40)) << "the text is drawn";
  std::filesystem::path dir = std::filesystem::path(TAMREL_BINARY_DIR) / "platform" / "win32k" / "screens";
  std::filesystem::create_directories(dir);
  // The DPI in the name keeps the two runs from overwriting each other's picture.
  EXPECT_TRUE(win32k::SaveWindowPng(hwnd_, (dir / ("drawn_window_" + std::to_string(GetParam()) + ".png")).string()));
}

TEST_P(DrawnWindowTest, TheButtonShowsPushedWhilePressedAndGreyWhileDisabled) {
  // The middle of the button in layout pixels: it spans 20 to 140 across and 124 to 160 down.
  int x = S(80);
  int y = S(142);
  struct Step {
    const char* state;
    std::function<void()> act;
    COLORREF expected;
  };
  // The steps build on each other: the release needs the press before it, and the last step brings
  // the button back to normal, which the closing press relies on. The mouse positions are the
  // button's own pixels.
  const Step steps[] = {
      {"pressed", [&] { postMessage(button_, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5)); }, kButtonPushed},
      {"released", [&] { postMessage(button_, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)); }, kButtonNormal},
      {"disabled", [&] { enableWindow(button_, FALSE); }, kButtonDisabled},
      {"enabled again", [&] { enableWindow(button_, TRUE); }, kButtonNormal},
  };
  for (const Step& step : steps) {
    step.act();
    win32k::Picture picture = Capture();
    EXPECT_EQ(picture.at(x, y), Pixel(step.expected)) << step.state << " at " << GetParam() << " DPI";
    // The middle of the rounded rectangle, far from the button: redrawing the child must not wipe
    // what the parent painted.
    EXPECT_EQ(picture.at(S(80), S(50)), Pixel(kRound)) << "the parent's drawing stays";
  }
  std::filesystem::path dir = std::filesystem::path(TAMREL_BINARY_DIR) / "platform" / "win32k" / "screens";
  std::filesystem::create_directories(dir);
  // Presses again without a release, so that the saved picture shows the pushed look.
  postMessage(button_, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(win32k::SaveWindowPng(
      hwnd_, (dir / ("drawn_window_pushed_" + std::to_string(GetParam()) + ".png")).string()));
}

// Runs each test at both scales, with the DPI as the suffix of its name. At 144 the factor is 1.5,
// so odd layout values also exercise the rounding.
INSTANTIATE_TEST_SUITE_P(Dpi, DrawnWindowTest, ::testing::Values(96u, 144u),
                         [](const ::testing::TestParamInfo<UINT>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace tamrel::platform
