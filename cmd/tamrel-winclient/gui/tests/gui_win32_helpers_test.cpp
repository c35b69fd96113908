#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/script_control.h"

namespace tamrel::winclient {
namespace {

namespace desktop = platform::win32k;

constexpr const char* kRecordingClass = "TamrelGuiHelpersTest";

// The messages the test windows received, so a test can see which calls
// reached them.
std::vector<UINT>& receivedMessages() {
  static std::vector<UINT> messages;
  return messages;
}

LRESULT recordingProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  receivedMessages().push_back(message);
  return win::DefWindowProcW(window, message, first, second);
}

// The other thread's window: asked by a posted message to take the
// foreground back, then to close and end its thread's loop.
constexpr const char* kOtherThreadClass = "TamrelGuiHelpersOtherThread";
constexpr UINT kRetakeForeground = platform::WM_APP + 1;
std::atomic<int> otherRetook{-1};

LRESULT otherThreadProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message == kRetakeForeground) {
    otherRetook = win::SetForegroundWindow(window) != 0 ? 1 : 0;
    win::DestroyWindow(window);
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcW(window, message, first, second);
}

// The stand-in window libraries, bound from their folder before the first
// call; each test starts on a fresh desktop and script with its classes.
class Win32HelpersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TAMREL_SYSTEM_DIR", TAMREL_STANDIN_PROGRAMS_DIR, 1); }
  void SetUp() override {
    desktop::ResetDesktop();
    desktop::ResetScript();
    receivedMessages().clear();
    ASSERT_FALSE(registerWindowClass(kRecordingClass, recordingProcedure));
    ASSERT_FALSE(registerWindowClass(kOtherThreadClass, otherThreadProcedure));
  }
  void TearDown() override {
    for (HWND window : windows_) win::DestroyWindow(window);
    desktop::LockForeground(false);
  }

  HWND Window(std::string_view title) {
    auto window = createWindow(0, kRecordingClass, title, platform::WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, 0);
    EXPECT_TRUE(window) << window.error().Message();
    if (!window) return nullptr;
    windows_.push_back(*window);
    return *window;
  }

  static bool Received(UINT message) {
    for (UINT m : receivedMessages()) {
      if (m == message) return true;
    }
    return false;
  }

 private:
  std::vector<HWND> windows_;
};

TEST_F(Win32HelpersTest, MessageBoxYesNoIsTrueOnlyForYes) {
  const struct {
    const char* name;
    std::optional<int> answer;
    bool want;
  } cases[] = {
      {"yes", platform::IDYES, true},
      {"no", platform::IDNO, false},
      {"closed with the close box", std::nullopt, false},
  };
  for (const auto& c : cases) {
    desktop::ResetScript();
    if (c.answer) desktop::QueueMessageBoxAnswer(*c.answer);
    EXPECT_EQ(messageBoxYesNo(nullptr, "刪除帳號", "Continue?"), c.want) << c.name;
    const auto shown = desktop::MessageBoxesShown();
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0].caption, "刪除帳號");
    EXPECT_EQ(shown[0].text, "Continue?");
    EXPECT_EQ(shown[0].type, platform::MB_YESNO | platform::MB_ICONINFORMATION);
  }
}

TEST_F(Win32HelpersTest, MessageBoxIsAnErrorBoxWithOK) {
  HWND owner = Window("owner");
  messageBox(owner, "Tamrel", "CreateWindow failed: x");
  const auto shown = desktop::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, owner);
  EXPECT_EQ(shown[0].caption, "Tamrel");
  EXPECT_EQ(shown[0].text, "CreateWindow failed: x");
  EXPECT_EQ(shown[0].type, platform::MB_OK | platform::MB_ICONERROR);
}

TEST_F(Win32HelpersTest, GetTextReadsTheTextOnlyWhenThereIsOne) {
  HWND empty = Window("");
  receivedMessages().clear();
  EXPECT_EQ(getText(empty), "");
  EXPECT_TRUE(Received(platform::WM_GETTEXTLENGTH));
  EXPECT_FALSE(Received(platform::WM_GETTEXT));

  HWND titled = Window("節點 node-1");
  receivedMessages().clear();
  EXPECT_EQ(getText(titled), "節點 node-1");
  EXPECT_TRUE(Received(platform::WM_GETTEXT));

  setText(titled, "");
  EXPECT_EQ(getText(titled), "");
  setText(titled, "after");
  EXPECT_EQ(getText(titled), "after");
}

TEST_F(Win32HelpersTest, Utf16PtrGivesTheEmptyTextForWhatWindowsCannotCarry) {
  EXPECT_EQ(utf16Ptr("漢a"), u"漢a");
  EXPECT_EQ(utf16Ptr(std::string("a\0b", 3)), u"");
  EXPECT_EQ(utf16Ptr("\xff"), u"");
}

TEST_F(Win32HelpersTest, CreateWindowOfAnUnknownClassGivesTheSystemsError) {
  auto window = createWindow(0, "NoSuchClass", "x", 0, 0, 0, 10, 10, nullptr, 0);
  ASSERT_FALSE(window);
  EXPECT_FALSE(window.error().Message().empty());
}

TEST_F(Win32HelpersTest, CenterOnScreenUsesIntegerHalves) {
  desktop::SetScreenSize(1025, 769);
  HWND window = Window("centred");
  centerOnScreen(window, 380, 331);
  desktop::WindowInfo info;
  ASSERT_TRUE(desktop::Describe(window, info));
  EXPECT_EQ(info.screenRect.left, (1025 - 380) / 2);
  EXPECT_EQ(info.screenRect.top, (769 - 331) / 2);
  EXPECT_EQ(info.screenRect.right - info.screenRect.left, 380);
  EXPECT_EQ(info.screenRect.bottom - info.screenRect.top, 331);
}

// Another thread's window holds the foreground and the desktop refuses a
// plain SetForegroundWindow, as Windows refuses a background process.
TEST_F(Win32HelpersTest, ForceForegroundAttachesToTheForegroundThreadWhenRefused) {
  otherRetook = -1;
  std::promise<HWND> otherWindow;
  std::jthread other([&otherWindow] {
    auto window = createWindow(0, kOtherThreadClass, "other", platform::WS_OVERLAPPEDWINDOW | platform::WS_VISIBLE, 0,
                               0, 100, 100, nullptr, 0);
    if (!window) {
      otherWindow.set_value(nullptr);
      return;
    }
    win::SetForegroundWindow(*window);
    otherWindow.set_value(*window);
    messageLoop();
  });
  HWND foreign = otherWindow.get_future().get();
  ASSERT_NE(foreign, nullptr);
  ASSERT_EQ(win::GetForegroundWindow(), foreign);

  desktop::LockForeground(true);
  HWND ours = Window("ours");
  ASSERT_EQ(win::SetForegroundWindow(ours), 0) << "the locked desktop must refuse a plain request";
  forceForeground(ours);
  EXPECT_EQ(win::GetForegroundWindow(), ours);
  desktop::WindowInfo info;
  ASSERT_TRUE(desktop::Describe(ours, info));
  EXPECT_TRUE(info.visible);

  // Our input is detached again: the other thread, now in the background,
  // is refused like any other.
  ASSERT_NE(win::PostMessageW(foreign, kRetakeForeground, 0, 0), 0);
  other.join();
  EXPECT_EQ(otherRetook.load(), 0);
  EXPECT_EQ(win::GetForegroundWindow(), ours);
}

TEST_F(Win32HelpersTest, ScaledKeepsValuesAtScaleOneAndRoundsOtherwise) {
  const double saved = dpiScale;
  const struct {
    double scale;
    int value, want;
  } cases[] = {{1.0, 17, 17}, {1.5, 17, 26}, {1.5, 8, 12}, {1.25, 9, 11}, {2.0, 420, 840}};
  for (const auto& c : cases) {
    dpiScale = c.scale;
    EXPECT_EQ(scaled(c.value), c.want) << c.scale << " × " << c.value;
  }
  dpiScale = saved;
}

}  // namespace
}  // namespace tamrel::winclient
