// The built-in button: clicks reach the parent as BN_CLICKED, a press shows
// as pushed, check boxes toggle, owner-drawn buttons ask their parent to draw
// with the state they are in; a disabled button takes no clicks.
#include <tuple>
#include <utility>

#include "platform/win32k/tests/window_test_support.h"

namespace tamrel::platform::window_test {
namespace {

using namespace win32k;

constexpr int kButtonId = 101;
// In the parent's client pixels, 100 by 30. The parent point (30, 30) falls on the button, at (10,
// 10) of its own area, while (5, 5) misses it.
constexpr RECT kButtonRect{20, 20, 120, 50};

class ControlButtonTest : public WindowTest {
 protected:
  // A shown top-level window with one button of that style at kButtonRect.
  static std::pair<HWND, HWND> TopWithButton(DWORD style, const WCHAR* text) {
    HWND top = TopLevel(WS_POPUP | WS_VISIBLE, 200, 100);
    return {top, Child(top, kButtonId, kButtonRect, u"BUTTON", style, text)};
  }

  // Picks the click notifications of one button out of the recorded WM_COMMANDs: the id and the
  // notification code are packed into wParam, and the button's handle is in lParam. The count adds
  // up over a test, so later checks compare with the total so far.
  static std::vector<Received> Clicks(HWND button) {
    std::vector<Received> clicks;
    for (const Received& r : Recorder::Get().Where(WM_COMMAND)) {
      if (r.wParam == MAKEWPARAM(kButtonId, BN_CLICKED) && r.lParam == reinterpret_cast<LPARAM>(button)) {
        clicks.push_back(r);
      }
    }
    return clicks;
  }
};

TEST_F(ControlButtonTest, AClickOnAChildButtonReachesTheParentOnItsThread) {
  HWND button = nullptr;
  // The windows are created inside the loop's thread because a window's messages are handled by
  // the thread that created it.
  LoopThread gui([&button] {
    HWND top = nullptr;
    std::tie(top, button) = TopWithButton(BS_PUSHBUTTON, u"Connect");
    return top;
  });
  ASSERT_TRUE(ClickAt(gui.hwnd(), POINT{30, 30}));
  ASSERT_TRUE(WaitForIdle(gui.hwnd()));
  auto clicks = Clicks(button);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].hwnd, gui.hwnd());
  // The notification is handled on the window's own thread, not on the test's, although the click
  // came from here.
  EXPECT_EQ(clicks[0].thread, gui.id());

  ASSERT_TRUE(ClickAt(gui.hwnd(), POINT{5, 5})) << "beside the button";
  ASSERT_TRUE(WaitForIdle(gui.hwnd()));
  // Still one in total, so the second click added none.
  EXPECT_EQ(Clicks(button).size(), 1u);
  auto downs = Recorder::Get().Where(WM_LBUTTONDOWN);
  // Just one press in the record also shows that the first click's press did not go to the parent.
  ASSERT_EQ(downs.size(), 1u) << "the parent got the click beside the button";
  EXPECT_EQ(downs[0].lParam, MAKELPARAM(5, 5));
}

TEST_F(ControlButtonTest, DisabledButtonsTakeNoClicks) {
  auto [top, button] = TopWithButton(BS_PUSHBUTTON, u"Connect");
  EnableWindow(button, FALSE);
  struct Case {
    const char* how;
    std::function<void()> click;
  };
  // Three ways to click: the test helper, the button message, and raw mouse messages posted
  // straight to the button.
  const Case cases[] = {
      {"ClickControl", [&] { EXPECT_FALSE(ClickControl(button)); }},
      {"BM_CLICK", [&] { SendMessageW(button, BM_CLICK, 0, 0); }},
      {"posted press and release",
       [&] {
         PostMessageW(button, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
         PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
       }},
  };
  for (const Case& c : cases) {
    c.click();
    // The posted messages are handled only once the queue is pumped, so checking earlier would
    // pass without testing anything.
    Pump(top);
    EXPECT_TRUE(Clicks(button).empty()) << c.how;
    EXPECT_EQ(SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << c.how;
  }
  // The counterpart: the same button does click once enabled, so the empty results above come from
  // its being disabled.
  EnableWindow(button, TRUE);
  ASSERT_TRUE(ClickControl(button));
  Pump(top);
  EXPECT_EQ(Clicks(button).size(), 1u);
}

TEST_F(ControlButtonTest, APressIsPushedUntilReleasedAndAReleaseOutsideDoesNotClick) {
  auto [top, button] = TopWithButton(BS_PUSHBUTTON, u"Connect");
  PostMessageW(button, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  Pump(top);
  EXPECT_EQ(SendMessageW(button, BM_GETSTATE, 0, 0) & (BST_PUSHED | BST_FOCUS), BST_PUSHED | BST_FOCUS);
  EXPECT_EQ(GetFocus(), button);
  // x = 500 lies far beyond the button's width of 100. The release is still sent to the button
  // itself, so it must compare the position with its own area.
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
  Pump(top);
  EXPECT_EQ(SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  EXPECT_TRUE(Clicks(button).empty());
  // The abandoned press leaves nothing behind that would block or double the next click.
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(Clicks(button).size(), 1u);
}

TEST_F(ControlButtonTest, AutoCheckBoxesToggleOnEachClickBeforeTellingTheParent) {
  auto [top, box] = TopWithButton(BS_AUTOCHECKBOX, u"Start with Windows");
  // Filled from inside the parent's WM_COMMAND handling, so it holds the state the parent can read
  // at that moment. Checked followed by unchecked shows that the box toggles first and notifies
  // second.
  std::vector<LRESULT> checkSeenByParent;
  Recorder::Get().SetAnswer([&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_COMMAND) checkSeenByParent.push_back(SendMessageW(box, BM_GETCHECK, 0, 0));
    // No answer of its own: the message is only observed.
    return std::nullopt;
  });
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  ClickControl(box);
  Pump(top);
  ClickControl(box);
  Pump(top);
  EXPECT_EQ(checkSeenByParent,
            (std::vector<LRESULT>{static_cast<LRESULT>(BST_CHECKED), static_cast<LRESULT>(BST_UNCHECKED)}));
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  EXPECT_EQ(Clicks(box).size(), 2u) << "BM_SETCHECK is no click";
}

TEST_F(ControlButtonTest, OwnerDrawnButtonsAskTheParentToDrawTheirState) {
  auto [top, button] = TopWithButton(BS_OWNERDRAW, u"Go");
  std::vector<DRAWITEMSTRUCT> drawn;
  Recorder::Get().SetAnswer([&](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
    if (msg != WM_DRAWITEM) return std::nullopt;
    EXPECT_EQ(wparam, static_cast<WPARAM>(kButtonId));
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    EXPECT_NE(item->hDC, nullptr);
    // Copied, since the structure behind lparam is only good during the message. The device
    // context must not be used later, so it is checked here.
    drawn.push_back(*item);
    return TRUE;
  });
  struct Case {
    const char* state;
    std::function<void()> make;
    UINT itemState;
  };
  // Each step starts from the state the one before left: the release keeps the focus that the
  // press brought, and disabling then takes it away.
  const Case cases[] = {
      {"at rest", [] {}, 0},
      {"pressed", [&] { PostMessageW(button, WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3)); }, ODS_SELECTED | ODS_FOCUS},
      {"released", [&] { PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(3, 3)); }, ODS_FOCUS},
      {"disabled", [&] { EnableWindow(button, FALSE); }, ODS_DISABLED},
  };
  for (const Case& c : cases) {
    // Drops the drawings of earlier steps, so an entry found below was caused by this one.
    drawn.clear();
    c.make();
    Pump(top);
    ASSERT_FALSE(drawn.empty()) << c.state;
    // One step may draw more than once; the last drawing is what stays on screen.
    const DRAWITEMSTRUCT& item = drawn.back();
    EXPECT_EQ(item.CtlType, ODT_BUTTON) << c.state;
    EXPECT_EQ(item.CtlID, static_cast<UINT>(kButtonId)) << c.state;
    EXPECT_EQ(item.itemAction, ODA_DRAWENTIRE) << c.state;
    EXPECT_EQ(item.itemState, c.itemState) << c.state;
    EXPECT_EQ(item.hwndItem, button) << c.state;
    // The item rectangle has the button's own size, 100 by 30, and not its right and bottom edges
    // in the parent, 120 and 50.
    EXPECT_EQ(item.rcItem.right, kButtonRect.right - kButtonRect.left) << c.state;
    EXPECT_EQ(item.rcItem.bottom, kButtonRect.bottom - kButtonRect.top) << c.state;
  }
}

}  // namespace
}  // namespace tamrel::platform::window_test
