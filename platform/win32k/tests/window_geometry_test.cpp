// Window geometry and state: the frame model that AdjustWindowRect and the
// window and client rectangles share, screen coordinates of children,
// moving and sizing, showing, enabling, text, focus, the foreground, cursors
// and DPI.
#include <functional>
#include <thread>

#include "platform/win32k/tests/window_test_support.h"

namespace tamrel::platform::window_test {
namespace {

using namespace win32k;

class WindowGeometryTest : public WindowTest {};

TEST_F(WindowGeometryTest, FrameModelAgreesWithAdjustWindowRectForEveryStyle) {
  struct Case {
    const char* name;
    DWORD style;
    UINT dpi;
  };
  const Case cases[] = {
      {"overlapped window", WS_OVERLAPPEDWINDOW, 96},
      {"caption only", WS_OVERLAPPED | WS_CAPTION, 96},
      {"thin border popup", WS_POPUP | WS_BORDER, 96},
      {"bare popup", WS_POPUP, 96},
      {"overlapped window at 144 DPI", WS_OVERLAPPEDWINDOW, 144},
  };
  for (const Case& c : cases) {
    // Set before both the calculation and the creation, since the two must use the same DPI to
    // agree.
    SetSystemDpi(c.dpi);
    RECT wanted{0, 0, 320, 200};
    // AdjustWindowRect grows the wanted client area outwards, so left and top become zero or
    // negative. A frame of 8 with 31 on top gives (-8, -31), and the window is created with the
    // full width and height between the edges.
    RECT outer = wanted;
    ASSERT_TRUE(AdjustWindowRect(&outer, c.style, FALSE)) << c.name;
    HWND hwnd = CreateWindowExW(0, kRecordingClass, u"", c.style, 100, 50, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr) << c.name;
    RECT client{};
    RECT window{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    ASSERT_TRUE(GetWindowRect(hwnd, &window));
    EXPECT_EQ(client.right, 320) << c.name;
    EXPECT_EQ(client.bottom, 200) << c.name;
    EXPECT_EQ(window.left, 100) << c.name;
    EXPECT_EQ(window.top, 50) << c.name;
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd, &origin));
    // Subtracting the negative edge moves the client inwards: with a left edge of -8 it starts at
    // 100 + 8 = 108.
    EXPECT_EQ(origin.x, 100 - outer.left) << c.name;
    EXPECT_EQ(origin.y, 50 - outer.top) << c.name;
    if ((c.style & (WS_CAPTION | WS_BORDER)) == 0) {
      EXPECT_EQ(outer.top, 0) << c.name << ": no frame";
    }
    // WS_CAPTION contains the WS_BORDER bit, so the whole mask is compared; a plain non-zero test
    // would also take the thin border popup for a captioned window.
    if ((c.style & WS_CAPTION) == WS_CAPTION) {
      // Both edges are negative, and the caption makes the top reach out further than the side.
      EXPECT_LT(outer.top, outer.left) << c.name << ": caption on top";
    }
    DestroyWindow(hwnd);
  }
}

TEST_F(WindowGeometryTest, ChildCoordinatesStackOnTheParentsClient) {
  // A bare popup has no frame, so its client starts at its window corner and the sums below need
  // no frame term.
  HWND top = TopLevel(WS_POPUP, 300, 200);
  ASSERT_TRUE(MoveWindow(top, 40, 30, 300, 200, TRUE));
  HWND child = Child(top, 5, RECT{10, 20, 110, 70});
  HWND inner = Child(child, 6, RECT{3, 4, 13, 14});
  POINT p{1, 2};
  ASSERT_TRUE(ClientToScreen(inner, &p));
  // Each level adds its offset: 40 + 10 + 3 + 1 = 54 across and 30 + 20 + 4 + 2 = 56 down. Going
  // back to the child, which sits at (50, 50), leaves (4, 6).
  EXPECT_EQ(p.x, 40 + 10 + 3 + 1);
  EXPECT_EQ(p.y, 30 + 20 + 4 + 2);
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 3 + 1);
  EXPECT_EQ(p.y, 4 + 2);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 150);
  EXPECT_EQ(GetDlgItem(top, 5), child);
  EXPECT_EQ(GetDlgCtrlID(child), 5);
  // Id 6 exists, but it belongs to the inner window, a grandchild of top.
  EXPECT_EQ(GetDlgItem(top, 6), nullptr) << "only direct children";
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
}

TEST_F(WindowGeometryTest, ALiveWindowWithNowhereToPutTheAnswerFailsAsAnInvalidParameter) {
  HWND hwnd = TopLevel();
  ASSERT_NE(hwnd, nullptr);
  // The lambdas hide the differing parameter types, so one table can hold all four calls. They
  // capture hwnd by reference and must run while it is in scope.
  struct Case {
    const char* call;
    std::function<BOOL()> run;
  };
  const Case cases[] = {
      {"GetClientRect", [&] { return GetClientRect(hwnd, nullptr); }},
      {"GetWindowRect", [&] { return GetWindowRect(hwnd, nullptr); }},
      {"ClientToScreen", [&] { return ClientToScreen(hwnd, nullptr); }},
      {"ScreenToClient", [&] { return ScreenToClient(hwnd, nullptr); }},
  };
  for (const Case& c : cases) {
    // Reset for each case, or the error left by the previous call would let the next one pass.
    SetLastError(0);
    EXPECT_EQ(c.run(), FALSE) << c.call;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.call;
  }
}

TEST_F(WindowGeometryTest, MovingAndSizingSendMoveAndSizeOnlyForWhatChanged) {
  HWND hwnd = TopLevel(WS_POPUP, 100, 100);
  struct Case {
    const char* name;
    UINT flags;
    std::vector<UINT> messages;
  };
  const Case cases[] = {
      {"move only", SWP_NOSIZE | SWP_NOZORDER, {WM_MOVE}},
      {"size only", SWP_NOMOVE | SWP_NOZORDER, {WM_SIZE}},
      {"neither", SWP_NOMOVE | SWP_NOSIZE, {}},
  };
  int step = 0;
  for (const Case& c : cases) {
    // Gives each case a position and size the window does not have yet. In the last one, (30, 30)
    // and 103 differ from the current values, so silence can only come from the flags.
    ++step;
    Recorder::Get().Reset();
    ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOP, 10 * step, 10 * step, 100 + step, 100 + step, c.flags)) << c.name;
    std::vector<UINT> seen;
    for (auto& [w, m] : Recorder::Get().Of({WM_MOVE, WM_SIZE})) seen.push_back(m);
    EXPECT_EQ(seen, c.messages) << c.name;
  }
  Recorder::Get().Reset();
  ASSERT_TRUE(MoveWindow(hwnd, 7, 8, 150, 90, TRUE));
  auto sizes = Recorder::Get().Where(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  // WM_SIZE packs the client width into the low word and the height into the high word. A bare
  // popup's client is as large as the window, hence 150 by 90.
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(sizes[0].lParam)), 150);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(sizes[0].lParam)), 90);
  auto moves = Recorder::Get().Where(WM_MOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(7, 8));
}

TEST_F(WindowGeometryTest, ShowAndEnableReportThePreviousStateAndNotifyOnChange) {
  HWND hwnd = TopLevel(WS_POPUP);
  HWND child = Child(hwnd, 1, RECT{0, 0, 10, 10});
  EXPECT_FALSE(IsWindowVisible(child)) << "a visible child of a hidden parent is not seen";
  // ShowWindow returns the earlier visibility, not success, so FALSE is the right answer for a
  // window that was hidden.
  EXPECT_EQ(ShowWindow(hwnd, SW_SHOW), FALSE);
  EXPECT_NE(ShowWindow(hwnd, SW_SHOW), FALSE);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_NE(ShowWindow(hwnd, SW_HIDE), FALSE);
  EXPECT_EQ(ShowWindow(hwnd, SW_RESTORE), FALSE);
  std::vector<WPARAM> shown;
  for (const Received& r : Recorder::Get().Where(WM_SHOWWINDOW)) {
    // The child may be told about visibility as well, so the list keeps the parent's messages. Of
    // its four ShowWindow calls the second changes nothing, which leaves three.
    if (r.hwnd == hwnd) shown.push_back(r.wParam);
  }
  EXPECT_EQ(shown, (std::vector<WPARAM>{TRUE, FALSE, TRUE})) << "only changes are told";

  EXPECT_EQ(EnableWindow(child, FALSE), FALSE) << "was enabled";
  EXPECT_FALSE(IsWindowEnabled(child));
  // EnableWindow returns non-zero if the window was disabled before the call. This repeat changes
  // nothing, so three calls yield two WM_ENABLE messages.
  EXPECT_NE(EnableWindow(child, FALSE), FALSE) << "was disabled";
  EXPECT_NE(EnableWindow(child, TRUE), FALSE);
  EXPECT_TRUE(IsWindowEnabled(child));
  std::vector<WPARAM> enables;
  for (const Received& r : Recorder::Get().Where(WM_ENABLE)) enables.push_back(r.wParam);
  EXPECT_EQ(enables, (std::vector<WPARAM>{FALSE, TRUE}));
}

TEST_F(WindowGeometryTest, WindowTextTruncatesWithATerminatingZero) {
  HWND hwnd = TopLevel();
  ASSERT_TRUE(SetWindowTextW(hwnd, u"Tamrel 中文"));
  // Counted in UTF-16 units: six letters, a space and two ideographs.
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 9);
  WCHAR small[5];
  // Filled with non-zero units so that the terminator has to come from the call. Five units hold
  // four characters and the zero, and the return value leaves the zero out.
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(GetWindowTextW(hwnd, small, 5), 4);
  EXPECT_EQ(std::u16string(small), u"Tamr");
  WCHAR whole[32]{};
  EXPECT_EQ(GetWindowTextW(hwnd, whole, 32), 9);
  EXPECT_EQ(std::u16string(whole), u"Tamrel 中文");
  WindowInfo info;
  ASSERT_TRUE(Describe(hwnd, info));
  EXPECT_EQ(info.text, "Tamrel 中文");
  // From another thread the text is read without waiting on this one.
  int length = 0;
  // join blocks this thread without dispatching messages, so a query that had to be answered by
  // the window's own thread would hang here.
  std::thread([&] { length = GetWindowTextLengthW(hwnd); }).join();
  EXPECT_EQ(length, 9);
}

TEST_F(WindowGeometryTest, FocusMovesWithKillAndSetFocusAndSkipsDisabledWindows) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
  HWND a = Child(top, 1, RECT{0, 0, 10, 10});
  HWND b = Child(top, 2, RECT{10, 0, 20, 10});
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), a);
  Recorder::Get().Reset();
  EXPECT_EQ(SetFocus(b), a);
  // The order counts: the old window loses the focus before the new one gets it.
  std::vector<std::pair<HWND, UINT>> expected = {{a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
  EXPECT_EQ(Recorder::Get().Of({WM_KILLFOCUS, WM_SETFOCUS}), expected);
  EnableWindow(a, FALSE);
  // The refused call returns null and not the previous focus, which stays on b.
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), b);
  // Starts as a non-null value so that the null checked below must have been written by the
  // thread.
  HWND otherThreadsFocus = reinterpret_cast<HWND>(1);
  std::thread([&] { otherThreadsFocus = GetFocus(); }).join();
  EXPECT_EQ(otherThreadsFocus, nullptr) << "focus is per thread";
}

TEST_F(WindowGeometryTest, LockedForegroundNeedsAttachedInput) {
  HWND mine = TopLevel(WS_POPUP);
  LoopThread other([] { return TopLevel(WS_POPUP); });
  ASSERT_TRUE(SetForegroundWindow(other.hwnd()));
  EXPECT_EQ(GetForegroundWindow(), other.hwnd());
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(other.hwnd(), &pid), other.id());
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

  // Before the lock the call above could hand the foreground to another thread's window; from here
  // on it is refused until this thread's input is attached to the thread that owns the foreground
  // window.
  LockForeground(true);
  EXPECT_EQ(SetForegroundWindow(mine), FALSE);
  EXPECT_EQ(GetForegroundWindow(), other.hwnd());
  ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), other.id(), TRUE));
  EXPECT_TRUE(SetForegroundWindow(mine));
  EXPECT_EQ(GetForegroundWindow(), mine);
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), other.id(), FALSE));
  // A thread cannot be attached to itself.
  EXPECT_EQ(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId(), TRUE), FALSE);
}

TEST_F(WindowGeometryTest, StockCursorsAreStableAndUnknownOnesFail) {
  for (LPCWSTR id : {IDC_ARROW, IDC_HAND, IDC_IBEAM, IDC_WAIT, IDC_SIZEALL}) {
    HCURSOR first = LoadCursorW(nullptr, id);
    EXPECT_NE(first, nullptr);
    // Loading a stock cursor again must give the same handle, which is what lets the tests compare
    // handles to tell cursors apart.
    EXPECT_EQ(LoadCursorW(nullptr, id), first);
  }
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_HAND));
  SetLastError(0);
  // The id travels as a small integer in the pointer's place, not as the address of a name.
  EXPECT_EQ(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(12345))), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  // SetCursor returns the cursor it replaces; the next check expects that to be the arrow, as
  // nothing in this test has set another.
  HCURSOR before = SetCursor(hand);
  EXPECT_EQ(before, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(CurrentCursor(), hand);
}

TEST_F(WindowGeometryTest, MouseOverAChildSetsItsClassCursor) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 200, 100);
  HWND edit = Child(top, 3, RECT{10, 10, 110, 40}, u"EDIT");
  // The point is relative to top's client area and falls inside the child, which spans 10 to 110
  // across and 10 to 40 down.
  ASSERT_TRUE(MoveMouse(top, POINT{20, 20}));
  // The messages caused by the move have to be handled before the cursor is read.
  Pump(top);
  EXPECT_EQ(CurrentCursor(), LoadCursorW(nullptr, IDC_IBEAM));
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  POINT expected{20, 20};
  ClientToScreen(top, &expected);
  EXPECT_EQ(cursor.x, expected.x);
  EXPECT_EQ(cursor.y, expected.y);
  auto moves = Recorder::Get().Where(WM_SETCURSOR);
  ASSERT_FALSE(moves.empty()) << "the parent is asked first";
  EXPECT_EQ(moves[0].hwnd, top);
  // wParam names the window under the mouse, not the one receiving the message, so the parent can
  // tell that the child was hit.
  EXPECT_EQ(moves[0].wParam, reinterpret_cast<WPARAM>(edit));
}

TEST_F(WindowGeometryTest, DpiAwarenessIsSetOnceAndMetricsFollowTheDesktop) {
  EXPECT_TRUE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  SetLastError(0);
  // Refused although the value is the same: what counts is that a choice was already made.
  EXPECT_EQ(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetDpiForSystem(), 96u);
  SetSystemDpi(144);
  EXPECT_EQ(GetDpiForSystem(), 144u);
  SetScreenSize(1280, 720);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
  SetLastError(0);
  EXPECT_EQ(GetSystemMetrics(4242), 0);
  // An unknown metric gives 0 and leaves the error alone, so callers cannot tell it from a metric
  // that is really 0.
  EXPECT_EQ(GetLastError(), 0u);
  // Clears the awareness chosen above, so that SetProcessDPIAware can be the first choice again
  // and in turn block the newer call.
  ResetDesktop();
  EXPECT_TRUE(SetProcessDPIAware());
  EXPECT_EQ(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE), FALSE);
}

}  // namespace
}  // namespace tamrel::platform::window_test
