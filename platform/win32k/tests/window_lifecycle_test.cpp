// Classes, creation and destruction: the messages on the way, the order of
// WM_DESTROY through children and owned windows, and the errors that a dead
// handle gives afterwards.
#include <thread>

#include "platform/win32k/tests/window_test_support.h"

namespace tamrel::platform::window_test {
namespace {

using win32k::CreateWindowExW;
using win32k::DestroyWindow;
using win32k::IsWindow;

class WindowLifecycleTest : public WindowTest {};

TEST_F(WindowLifecycleTest, ClassRegistrationRulesHold) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Recorder::Procedure;

  wc.lpszClassName = u"tamrelrecordingwindow";  // the fixture's class in other letters
  SetLastError(0);
  EXPECT_EQ(win32k::RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  wc.lpszClassName = u"BUTTON";  // built in, always registered
  EXPECT_EQ(win32k::RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  wc.lpszClassName = u"TamrelSecondClass";
  wc.cbSize = sizeof wc - 4;
  EXPECT_EQ(win32k::RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  wc.cbSize = sizeof wc;
  ATOM atom = win32k::RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  HWND byAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)), u"", WS_POPUP, 0, 0,
                                10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  EXPECT_EQ(win32k::UnregisterClassW(u"TAMRELSECONDCLASS", nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(byAtom));
  EXPECT_TRUE(win32k::UnregisterClassW(u"TAMRELSECONDCLASS", nullptr));
  EXPECT_EQ(win32k::UnregisterClassW(u"Static", nullptr), FALSE);

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(CreateWindowExW(0, kRecordingClass, u"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST_F(WindowLifecycleTest, CreationSendsItsMessagesInOrderWithTheCreateRecord) {
  int param = 42;
  const CREATESTRUCTW* seen = nullptr;
  Recorder::Get().SetAnswer([&](HWND, UINT msg, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
    if (msg == WM_CREATE) {
      seen = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      EXPECT_EQ(seen->lpCreateParams, &param);
      EXPECT_EQ(std::u16string(seen->lpszName), u"hello");
    }
    return std::nullopt;
  });
  HWND hwnd = CreateWindowExW(0, kRecordingClass, u"hello", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 5, 6, 200, 100, nullptr,
                              nullptr, nullptr, &param);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(seen, nullptr);
  std::vector<std::pair<HWND, UINT>> expected = {
      {hwnd, WM_NCCREATE}, {hwnd, WM_CREATE}, {hwnd, WM_SIZE}, {hwnd, WM_MOVE}, {hwnd, WM_SHOWWINDOW}};
  EXPECT_EQ(Recorder::Get().Of({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}), expected);
  EXPECT_TRUE(win32k::IsWindowVisible(hwnd));
  WCHAR text[16]{};
  EXPECT_EQ(win32k::GetWindowTextW(hwnd, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"hello");
  EXPECT_EQ(win32k::GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
}

TEST_F(WindowLifecycleTest, CreateAnsweredMinusOneFailsAndLeavesNoWindow) {
  Recorder::Get().SetAnswer([](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_CREATE) return -1;
    return std::nullopt;
  });
  EXPECT_EQ(TopLevel(), nullptr);
  EXPECT_TRUE(win32k::ListWindows().empty());
  EXPECT_EQ(Recorder::Get().Where(WM_NCDESTROY).size(), 1u);
}

TEST_F(WindowLifecycleTest, DestroyGoesThroughChildrenAndOwnedWindowsThenNcDestroy) {
  HWND top = TopLevel();
  HWND child = Child(top, 1, RECT{0, 0, 50, 20});
  HWND grandchild = Child(child, 2, RECT{0, 0, 10, 10});
  HWND owned = TopLevel(WS_POPUP, 100, 50, child);  // owned by child's top-level window
  HWND unrelated = TopLevel();
  ASSERT_TRUE(top && child && grandchild && owned && unrelated);
  EXPECT_EQ(win32k::GetParent(owned), top);
  EXPECT_EQ(win32k::GetParent(grandchild), child);

  EXPECT_TRUE(win32k::SetTimer(child, 7, 100, nullptr));
  EXPECT_TRUE(win32k::PostMessageW(grandchild, WM_APP, 0, 0));
  EXPECT_TRUE(win32k::PostMessageW(unrelated, WM_APP + 1, 0, 0));
  Recorder::Get().Reset();

  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> expected = {
      {top, WM_DESTROY},           {child, WM_DESTROY},         {grandchild, WM_DESTROY},
      {grandchild, WM_NCDESTROY},  {child, WM_NCDESTROY},       {owned, WM_DESTROY},
      {owned, WM_NCDESTROY},       {top, WM_NCDESTROY},
  };
  EXPECT_EQ(Recorder::Get().Of({WM_DESTROY, WM_NCDESTROY}), expected);
  for (HWND gone : {top, child, grandchild, owned}) EXPECT_FALSE(IsWindow(gone));
  EXPECT_TRUE(IsWindow(unrelated));

  // The dead windows' queued message and timer went with them.
  std::vector<MSG> left = Pump(unrelated);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].hwnd, unrelated);
  EXPECT_EQ(win32k::KillTimer(child, 7), FALSE);
}

TEST_F(WindowLifecycleTest, DeadHandlesFailWithInvalidWindowHandle) {
  HWND dead = TopLevel();
  ASSERT_TRUE(DestroyWindow(dead));
  RECT rect{};
  POINT point{};
  WCHAR text[4]{};
  MSG msg{};
  struct Case {
    const char* call;
    std::function<bool()> failed;
  };
  const Case cases[] = {
      {"DestroyWindow", [&] { return DestroyWindow(dead) == FALSE; }},
      {"PostMessageW", [&] { return win32k::PostMessageW(dead, WM_APP, 0, 0) == FALSE; }},
      {"SendMessageW", [&] { return win32k::SendMessageW(dead, WM_APP, 0, 0) == 0; }},
      {"GetClientRect", [&] { return win32k::GetClientRect(dead, &rect) == FALSE; }},
      {"GetWindowRect", [&] { return win32k::GetWindowRect(dead, &rect) == FALSE; }},
      {"ShowWindow", [&] { return win32k::ShowWindow(dead, SW_SHOW) == FALSE; }},
      {"MoveWindow", [&] { return win32k::MoveWindow(dead, 0, 0, 5, 5, TRUE) == FALSE; }},
      {"InvalidateRect", [&] { return win32k::InvalidateRect(dead, nullptr, TRUE) == FALSE; }},
      {"UpdateWindow", [&] { return win32k::UpdateWindow(dead) == FALSE; }},
      {"SetTimer", [&] { return win32k::SetTimer(dead, 1, 10, nullptr) == 0; }},
      {"KillTimer", [&] { return win32k::KillTimer(dead, 1) == FALSE; }},
      {"GetDC", [&] { return win32k::GetDC(dead) == nullptr; }},
      {"ClientToScreen", [&] { return win32k::ClientToScreen(dead, &point) == FALSE; }},
      {"ScreenToClient", [&] { return win32k::ScreenToClient(dead, &point) == FALSE; }},
      {"SetWindowTextW", [&] { return win32k::SetWindowTextW(dead, u"x") == FALSE; }},
      {"GetWindowTextW", [&] { return win32k::GetWindowTextW(dead, text, 4) == 0; }},
      {"GetParent", [&] { return win32k::GetParent(dead) == nullptr; }},
      {"SetFocus", [&] { return win32k::SetFocus(dead) == nullptr; }},
      {"SetForegroundWindow", [&] { return win32k::SetForegroundWindow(dead) == FALSE; }},
      {"GetWindowThreadProcessId", [&] { return win32k::GetWindowThreadProcessId(dead, nullptr) == 0; }},
      {"GetMessageW", [&] { return win32k::GetMessageW(&msg, dead, 0, 0) == -1; }},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_TRUE(c.failed()) << c.call;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.call;
  }
  EXPECT_FALSE(IsWindow(dead));
}

TEST_F(WindowLifecycleTest, OnlyTheOwningThreadDestroysAWindow) {
  HWND hwnd = TopLevel();
  ASSERT_NE(hwnd, nullptr);
  BOOL result = TRUE;
  DWORD error = 0;
  std::thread other([&] {
    result = DestroyWindow(hwnd);
    error = GetLastError();
  });
  other.join();
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(WindowLifecycleTest, TheDesktopListsWindowsInCreationOrderAndFindsThem) {
  HWND top = TopLevel(WS_POPUP | WS_VISIBLE);
  HWND button = Child(top, 12, RECT{5, 6, 55, 26}, u"button", BS_PUSHBUTTON, u"Connect 连接");
  HWND second = TopLevel(WS_POPUP);
  std::vector<win32k::WindowInfo> all = win32k::ListWindows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].hwnd, top);
  EXPECT_EQ(all[1].hwnd, button);
  EXPECT_EQ(all[2].hwnd, second);
  EXPECT_EQ(all[1].className, "Button");
  EXPECT_EQ(all[1].text, "Connect 连接");
  EXPECT_EQ(all[1].parent, top);
  EXPECT_EQ(all[1].controlId, 12);
  EXPECT_TRUE(all[1].visible);
  EXPECT_FALSE(all[2].visible);
  EXPECT_EQ(all[1].screenRect.left, all[0].clientRect.left + 5);
  EXPECT_EQ(all[1].clientRect.bottom - all[1].clientRect.top, 20);
  EXPECT_EQ(win32k::FindWindowOf("BUTTON", "Connect 连接"), button);
  EXPECT_EQ(win32k::FindWindowOf("Button", "Disconnect"), nullptr);
  EXPECT_EQ(win32k::FindWindowOf("TamrelRecordingWindow"), top);
  EXPECT_EQ(win32k::FindControl(top, 12), button);
  EXPECT_EQ(win32k::FindControl(second, 12), nullptr);
}

TEST_F(WindowLifecycleTest, HandlesAreNeverReused) {
  HWND first = TopLevel();
  ASSERT_TRUE(DestroyWindow(first));
  win32k::ResetDesktop();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Recorder::Procedure;
  wc.lpszClassName = kRecordingClass;
  ASSERT_NE(win32k::RegisterClassExW(&wc), 0);
  HWND second = TopLevel();
  EXPECT_NE(first, second);
  EXPECT_FALSE(IsWindow(first));
}

}  // namespace
}  // namespace tamrel::platform::window_test
