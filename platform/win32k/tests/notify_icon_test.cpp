/*
 * Drives Shell_NotifyIconW through its bound shell32 entry and reads the outcome back from the
 * desktop model: the icon list, the balloon list and a simulated click. Each test starts from the
 * base class's reset desktop and live window, takes a record from the shared builder and changes
 * the fields its case is about. Window and id together name an icon, so an add has to succeed
 * before a modify, click or delete can find it. A click arrives as a posted message, which the
 * tests collect by draining the queue.
 */
#include <cstring>
#include <string>

#include "platform/win32k/tests/script_test_window.h"

namespace tamrel::platform::script_test {
namespace {

constexpr UINT kTrayCallback = WM_APP + 4;
constexpr UINT kTrayId = 1;
const HICON kIcon = reinterpret_cast<HICON>(std::uintptr_t{0x5150});

// N comes from the array, so the limit follows the field. The strict comparison leaves one unit
// for the terminator: a field of 8 takes at most 7. A longer text records a failure and returns
// from here alone, leaving the field as it was while the caller goes on.
template <std::size_t N>
void Copy(WCHAR (&field)[N], const char16_t* text) {
  std::u16string_view view(text);
  ASSERT_LT(view.size(), N);
  std::memcpy(field, view.data(), view.size() * sizeof(char16_t));
  field[view.size()] = 0;
}

class NotifyIcon : public ScriptTest {
 protected:
  // Callback, icon and tip are filled in whatever flags are passed, so the flags alone decide what
  // a call applies.
  NOTIFYICONDATAW Record(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = kTrayId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = kIcon;
    Copy(data.szTip, u"Tamrel");
    return data;
  }
};

TEST_F(NotifyIcon, AddModifyBalloonDelete) {
  auto added = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  ASSERT_TRUE(shellNotifyIcon(NIM_ADD, &added));
  EXPECT_FALSE(shellNotifyIcon(NIM_ADD, &added));  // the same (window, id) twice
  auto icons = win32k::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, hwnd_);
  EXPECT_EQ(icons[0].id, kTrayId);
  EXPECT_EQ(icons[0].callbackMessage, kTrayCallback);
  EXPECT_EQ(icons[0].icon, kIcon);
  EXPECT_EQ(icons[0].tip, "Tamrel");

  // NIF_INFO alone shows the balloon and leaves the fields it does not name.
  auto balloon = Record(NIF_INFO);
  // Decoys: with NIF_TIP and NIF_ICON absent, this tip and the null icon must not reach the stored
  // icon.
  Copy(balloon.szTip, u"not applied");
  balloon.hIcon = nullptr;
  Copy(balloon.szInfo, u"Tamrel 仍在系統匣中運行。可從系統匣選單結束。");
  Copy(balloon.szInfoTitle, u"Tamrel");
  balloon.dwInfoFlags = NIIF_INFO;
  ASSERT_TRUE(shellNotifyIcon(NIM_MODIFY, &balloon));
  auto balloons = win32k::BalloonsShown();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].hwnd, hwnd_);
  EXPECT_EQ(balloons[0].id, kTrayId);
  EXPECT_EQ(balloons[0].title, "Tamrel");
  EXPECT_EQ(balloons[0].text, "Tamrel 仍在系統匣中運行。可從系統匣選單結束。");
  EXPECT_EQ(balloons[0].infoFlags, NIIF_INFO);
  EXPECT_EQ(win32k::TrayIcons().at(0).tip, "Tamrel");
  EXPECT_EQ(win32k::TrayIcons().at(0).icon, kIcon);

  auto tip = Record(NIF_TIP);
  Copy(tip.szTip, u"Tamrel — 已連線");
  ASSERT_TRUE(shellNotifyIcon(NIM_MODIFY, &tip));
  EXPECT_EQ(win32k::TrayIcons().at(0).tip, "Tamrel — 已連線");

  // Deletion goes by window and id, so no field flag is needed.
  auto removed = Record(0);
  ASSERT_TRUE(shellNotifyIcon(NIM_DELETE, &removed));
  EXPECT_TRUE(win32k::TrayIcons().empty());
  EXPECT_FALSE(shellNotifyIcon(NIM_DELETE, &removed));
  EXPECT_FALSE(shellNotifyIcon(NIM_MODIFY, &tip));
  EXPECT_EQ(win32k::BalloonsShown().size(), 1u);
}

TEST_F(NotifyIcon, TipThatFillsItsFieldIsCutAtTheField) {
  auto data = Record(NIF_TIP);
  // Leaves no terminator in the field, so a reader must stop at the array's end instead of looking
  // for a zero.
  std::fill(std::begin(data.szTip), std::end(data.szTip), u'a');
  ASSERT_TRUE(shellNotifyIcon(NIM_ADD, &data));
  EXPECT_EQ(win32k::TrayIcons().at(0).tip, std::string(std::size(data.szTip), 'a'));
}

TEST_F(NotifyIcon, MalformedCallsAreRefused) {
  struct Case {
    const char* what;
    DWORD message;
    NOTIFYICONDATAW data;
  } cases[] = {
      {"short record", NIM_ADD, Record(NIF_TIP)},      {"dead window", NIM_ADD, Record(NIF_TIP)},
      {"modify unknown", NIM_MODIFY, Record(NIF_TIP)}, {"delete unknown", NIM_DELETE, Record(0)},
      {"unknown message", 0x7, Record(NIF_TIP)},
  };
  // The first two cases start as valid adds and are spoiled in one field each, which pins the
  // refusal on that field.
  cases[0].data.cbSize = sizeof(NOTIFYICONDATAW) - sizeof(HICON);
  cases[1].data.hWnd = DeadWindow();
  for (auto& c : cases) EXPECT_FALSE(shellNotifyIcon(c.message, &c.data)) << c.what;
  EXPECT_FALSE(shellNotifyIcon(NIM_ADD, nullptr));
  EXPECT_TRUE(win32k::TrayIcons().empty());
}

TEST_F(NotifyIcon, ClickPostsTheCallbackMessageToTheIconsWindow) {
  auto data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  ASSERT_TRUE(shellNotifyIcon(NIM_ADD, &data));
  ASSERT_TRUE(win32k::ClickTrayIcon(hwnd_, kTrayId, WM_RBUTTONUP));
  auto queued = DrainQueue(hwnd_);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, kTrayCallback);
  // wParam carries the icon's id and lParam the mouse message that caused the post.
  EXPECT_EQ(queued[0].wParam, kTrayId);
  EXPECT_EQ(queued[0].lParam, static_cast<LPARAM>(WM_RBUTTONUP));

  EXPECT_FALSE(win32k::ClickTrayIcon(hwnd_, kTrayId + 1, WM_LBUTTONUP));
}

TEST_F(NotifyIcon, IconWithoutCallbackMessageTellsNothing) {
  // uCallbackMessage still holds a value; the missing NIF_MESSAGE is what keeps it from being
  // used.
  auto data = Record(NIF_ICON | NIF_TIP);
  ASSERT_TRUE(shellNotifyIcon(NIM_ADD, &data));
  EXPECT_FALSE(win32k::ClickTrayIcon(hwnd_, kTrayId, WM_LBUTTONUP));
  EXPECT_TRUE(DrainQueue(hwnd_).empty());
}

TEST_F(NotifyIcon, IconOutlivesItsWindowButClicksGoNowhere) {
  HWND other = NewWindow();
  auto data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.hWnd = other;
  ASSERT_TRUE(shellNotifyIcon(NIM_ADD, &data));
  ASSERT_TRUE(win32k::DestroyWindow(other));
  auto icons = win32k::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, other);
  EXPECT_FALSE(win32k::ClickTrayIcon(other, kTrayId, WM_LBUTTONUP));
  // The program may still take it down by its old window.
  ASSERT_TRUE(shellNotifyIcon(NIM_DELETE, &data));
  EXPECT_TRUE(win32k::TrayIcons().empty());
}

}  // namespace
}  // namespace tamrel::platform::script_test
