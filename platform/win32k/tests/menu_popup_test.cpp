/*
 * Tests popup menus without a user: a test queues the id to be picked, trackPopupMenu takes it,
 * and MenusShown returns a record of the menu as it appeared. The choice must be queued before the
 * menu is tracked, because a menu that finds none counts as dismissed. With TPM_RETURNCMD the id
 * is the return value; otherwise it is posted to the owner as WM_COMMAND. The fixture builds one
 * menu of seven items for the tests to share, and the window that owns it comes from ScriptTest.
 */
#include <functional>
#include <optional>
#include <string>

#include "platform/win32k/tests/script_test_window.h"

namespace tamrel::platform::script_test {
namespace {

using win32k::ShownMenu;

// The id comes back as the return value, and the owner gets no messages about it.
constexpr UINT kTrayMenuFlags = TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD;
constexpr UINT kSubmenuFlag = 0x0010;  // MF_POPUP

class PopupMenu : public ScriptTest {
 protected:
  // The base runs first and the menu is made on top of it; TearDown goes the other way round.
  void SetUp() override {
    ScriptTest::SetUp();
    menu_ = createPopupMenu();
    ASSERT_NE(menu_, nullptr);
    // Holds one item of each kind the tests choose from. The order matters, since the first test
    // looks up items 1, 2 and 3 by position.
    struct {
      UINT flags;
      UINT_PTR id;
      const char16_t* text;
    } items[] = {
        {MF_STRING, 301, u"Show main window"},
        {MF_STRING, 302, u"連線"},
        {MF_SEPARATOR, 0, nullptr},
        {MF_STRING | MF_GRAYED, 304, u"Grayed"},
        {MF_STRING | MF_DISABLED, 305, u"Disabled"},
        {MF_STRING | MF_CHECKED, 306, u"Checked"},
        {MF_STRING, 303, u"Exit"},
    };
    for (const auto& item : items) ASSERT_TRUE(appendMenu(menu_, item.flags, item.id, item.text));
  }
  void TearDown() override {
    // EXPECT lets the base's TearDown run even when the menu could not be destroyed.
    EXPECT_TRUE(destroyMenu(menu_));
    ScriptTest::TearDown();
  }

  HMENU menu_ = nullptr;
};

TEST_F(PopupMenu, ChoiceIsPostedAsCommandToTheOwnersQueue) {
  win32k::QueueMenuChoice(302);
  // Without TPM_RETURNCMD the result says only that the call worked; the id has to be read from
  // the queue.
  EXPECT_NE(trackPopupMenu(menu_, TPM_RIGHTBUTTON, 40, 50, 0, hwnd_, nullptr), FALSE);

  auto queued = DrainQueue(hwnd_);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, WM_COMMAND);
  // The low word is the item's id, and the zero high word and lParam mark a command that came from
  // a menu.
  EXPECT_EQ(queued[0].wParam, MAKEWPARAM(302, 0));
  EXPECT_EQ(queued[0].lParam, 0);

  auto shown = win32k::MenusShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, hwnd_);
  EXPECT_EQ(shown[0].at.x, 40);
  EXPECT_EQ(shown[0].at.y, 50);
  EXPECT_EQ(shown[0].flags, TPM_RIGHTBUTTON);
  EXPECT_EQ(shown[0].chosen, 302u);
  ASSERT_EQ(shown[0].items.size(), 7u);
  // Appended as UTF-16 and recorded as narrow text; the separator's null text becomes an empty
  // string.
  EXPECT_EQ(shown[0].items[1].text, "連線");
  EXPECT_EQ(shown[0].items[2].flags, MF_SEPARATOR);
  EXPECT_EQ(shown[0].items[2].text, "");
  EXPECT_EQ(shown[0].items[3].flags, MF_STRING | MF_GRAYED);
}

// A dismissed menu is a success as well, so the return value cannot tell it from a choice. The
// record can, with chosen at 0.
TEST_F(PopupMenu, DismissalWithoutReturnCmdPostsNothingAndSucceeds) {
  EXPECT_NE(trackPopupMenu(menu_, TPM_RIGHTBUTTON, 0, 0, 0, hwnd_, nullptr), FALSE);
  EXPECT_TRUE(DrainQueue(hwnd_).empty());
  ASSERT_EQ(win32k::MenusShown().size(), 1u);
  EXPECT_EQ(win32k::MenusShown()[0].chosen, 0u);
}

TEST_F(PopupMenu, ReturnCmdGivesTheEnabledStringItemChosenAndPostsNothing) {
  struct Case {
    // An empty value queues nothing, while 0 queues an explicit dismissal. Grayed, disabled or
    // unknown ids give 0 like a dismissal, but the record keeps them in refusedChoice.
    std::optional<UINT_PTR> queued;
    UINT_PTR result;
    std::optional<UINT_PTR> refused;
  } cases[] = {
      {303, 303, std::nullopt},         // a plain item
      {306, 306, std::nullopt},         // a checked item is still chosen
      {std::nullopt, 0, std::nullopt},  // nothing queued: dismissed
      {0, 0, std::nullopt},             // the script dismisses it
      {304, 0, 304},                    // grayed
      {305, 0, 305},                    // disabled
      {999, 0, 999},                    // no such item
  };
  for (const auto& c : cases) {
    if (c.queued) win32k::QueueMenuChoice(*c.queued);
    // A label for failure messages: all bits set marks the case with nothing queued, as 0 is a
    // real case of its own.
    const auto id = c.queued.value_or(~UINT_PTR{0});
    EXPECT_EQ(static_cast<UINT_PTR>(trackPopupMenu(menu_, kTrayMenuFlags, 1, 2, 0, hwnd_, nullptr)), c.result) << id;
    EXPECT_TRUE(DrainQueue(hwnd_).empty()) << id;
    // Records pile up over the cases, so the last one belongs to this call. All seven are counted
    // after the loop, dismissed menus included.
    const ShownMenu shown = win32k::MenusShown().back();
    EXPECT_EQ(shown.chosen, c.result) << id;
    EXPECT_EQ(shown.refusedChoice, c.refused) << id;
    EXPECT_EQ(shown.flags, kTrayMenuFlags) << id;
  }
  EXPECT_EQ(win32k::MenusShown().size(), std::size(cases));
}

TEST_F(PopupMenu, NoNotifyKeepsTheMenuLoopFromTheOwner) {
  const std::vector<UINT> loop = {WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_UNINITMENUPOPUP, WM_EXITMENULOOP};
  struct Case {
    UINT flags;
    std::vector<UINT> seen;
  } cases[] = {
      {TPM_RETURNCMD, loop},
      {TPM_RETURNCMD | TPM_NONOTIFY, {}},
  };
  for (const auto& c : cases) {
    // The log of sent messages is not cleared between cases, so each one compares just the part
    // added after this point: four messages for the first case and none for the second.
    const auto before = SentOf(loop).size();
    win32k::QueueMenuChoice(301);
    EXPECT_EQ(trackPopupMenu(menu_, c.flags, 0, 0, 0, hwnd_, nullptr), 301) << c.flags;
    auto seen = SentOf(loop);
    EXPECT_EQ(std::vector<UINT>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()), c.seen) << c.flags;
  }
  // WM_INITMENUPOPUP names the menu that opens.
  for (const auto& m : SentAll()) {
    if (m.message == WM_INITMENUPOPUP) {
      EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(menu_));
    }
  }
}

TEST_F(PopupMenu, TextIsCopiedWhenAppended) {
  char16_t buffer[] = u"Connect";
  HMENU menu = createPopupMenu();
  ASSERT_TRUE(appendMenu(menu, MF_STRING, 7, buffer));
  // Changed after the append but before the menu is shown, so a menu that kept the pointer would
  // record "Xonnect".
  buffer[0] = u'X';
  EXPECT_EQ(trackPopupMenu(menu, kTrayMenuFlags, 0, 0, 0, hwnd_, nullptr), 0);
  EXPECT_EQ(win32k::MenusShown().at(0).items.at(0).text, "Connect");
  EXPECT_TRUE(destroyMenu(menu));
}

TEST_F(PopupMenu, StaleHandlesAndDeadOwnersAreRefused) {
  HMENU gone = createPopupMenu();
  ASSERT_TRUE(destroyMenu(gone));
  HWND dead = DeadWindow();
  // Stays queued through all the refused calls below. The valid call at the end must still receive
  // it, which shows that none of them used it up.
  win32k::QueueMenuChoice(301);
  struct Case {
    const char* what;
    // Held as a function so that the call runs inside the loop, after the last error has been
    // cleared.
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"second destroy", [&] { return destroyMenu(gone); }, ERROR_INVALID_MENU_HANDLE},
      {"append to destroyed", [&] { return appendMenu(gone, MF_STRING, 1, u"x"); }, ERROR_INVALID_MENU_HANDLE},
      {"track destroyed", [&] { return trackPopupMenu(gone, kTrayMenuFlags, 0, 0, 0, hwnd_, nullptr); },
       ERROR_INVALID_MENU_HANDLE},
      {"track null", [&] { return trackPopupMenu(nullptr, kTrayMenuFlags, 0, 0, 0, hwnd_, nullptr); },
       ERROR_INVALID_MENU_HANDLE},
      {"dead owner", [&] { return trackPopupMenu(menu_, kTrayMenuFlags, 0, 0, 0, dead, nullptr); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"no owner", [&] { return trackPopupMenu(menu_, kTrayMenuFlags, 0, 0, 0, nullptr, nullptr); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"submenu item", [&] { return appendMenu(menu_, MF_STRING | kSubmenuFlag, 1, u"sub"); }, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    setLastError(0);
    EXPECT_EQ(c.call(), FALSE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A menu that never opened took no choice and left no record.
  EXPECT_TRUE(win32k::MenusShown().empty());
  EXPECT_EQ(trackPopupMenu(menu_, kTrayMenuFlags, 0, 0, 0, hwnd_, nullptr), 301);
}

}  // namespace
}  // namespace tamrel::platform::script_test
