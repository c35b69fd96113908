/*
 * Drives the clipboard calls as a program would and checks the outcome both through those calls
 * and through the script's ClipboardText. Most tests prepare a global memory block, open the
 * clipboard, hand the block over and close again. A successful hand-over moves ownership to the
 * clipboard, so afterwards a test only probes the handle to learn whether it was freed. An open
 * clipboard belongs to one thread, which is why two tests start a second one.
 */
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "platform/win32k/tests/script_test_window.h"

namespace tamrel::platform::script_test {
namespace {

constexpr char16_t kLinkWide[] = u"邀请链接：https://tamrel.example/r/小树苗-42";
constexpr char kLinkUtf8[] = "邀请链接：https://tamrel.example/r/小树苗-42";

// A movable block holding text and its zero, as a program prepares one for
// the clipboard.
HGLOBAL TextBlock(std::u16string_view text) {
  // Room for the terminating zero as well: "first" has 5 units, so its block takes 12 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = globalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return nullptr;
  auto* memory = static_cast<char16_t*>(globalLock(block));
  std::memcpy(memory, text.data(), text.size() * sizeof(char16_t));
  memory[text.size()] = 0;
  // globalUnlock returns FALSE both on failure and when the last lock ends; only the last error
  // tells them apart. Starting from a nonzero error proves that the call itself wrote
  // ERROR_SUCCESS.
  setLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(globalUnlock(block));
  EXPECT_EQ(getLastError(), ERROR_SUCCESS);  // the last lock ended
  return block;
}

// Tells a live block from a freed one. A size of 0 alone is ambiguous, so it counts as dead only
// when the call also set an error, which is why the error is cleared first.
bool IsBlock(HGLOBAL block) {
  setLastError(0);
  return globalSize(block) != 0 || getLastError() == ERROR_SUCCESS;
}

using Clipboard = ScriptTest;

TEST_F(Clipboard, ChineseTextRoundTrip) {
  HGLOBAL block = TextBlock(kLinkWide);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(openClipboard(nullptr));
  ASSERT_TRUE(emptyClipboard());
  ASSERT_EQ(setClipboardData(CF_UNICODETEXT, block), block);
  ASSERT_TRUE(closeClipboard());

  EXPECT_EQ(win32k::ClipboardText(), kLinkUtf8);
  EXPECT_TRUE(isClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(isClipboardFormatAvailable(CF_TEXT + 100));

  ASSERT_TRUE(openClipboard(hwnd_));
  HANDLE held = getClipboardData(CF_UNICODETEXT);
  EXPECT_EQ(held, block);  // the clipboard's own handle
  const auto* text = static_cast<const char16_t*>(globalLock(held));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), kLinkWide);
  EXPECT_FALSE(globalUnlock(held));
  EXPECT_EQ(getClipboardData(CF_TEXT + 100), nullptr);
  ASSERT_TRUE(closeClipboard());
}

// The clipboard stays open from the first hand-over to the third, so each freed block can be put
// down to the replacement, the emptying or the reset just before it.
TEST_F(Clipboard, ClipboardOwnsWhatItWasHandedAndFreesIt) {
  ASSERT_TRUE(openClipboard(nullptr));
  HGLOBAL first = TextBlock(u"first");
  HGLOBAL second = TextBlock(u"second");
  ASSERT_EQ(setClipboardData(CF_UNICODETEXT, first), first);
  // Handing over a new block for the same format frees the one it replaces.
  ASSERT_EQ(setClipboardData(CF_UNICODETEXT, second), second);
  EXPECT_FALSE(IsBlock(first));
  EXPECT_EQ(win32k::ClipboardText(), "second");

  // Emptying frees the blocks the clipboard holds.
  ASSERT_TRUE(emptyClipboard());
  EXPECT_FALSE(IsBlock(second));
  EXPECT_FALSE(isClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(win32k::ClipboardText(), std::nullopt);

  // ResetScript frees them too.
  HGLOBAL third = TextBlock(u"third");
  ASSERT_EQ(setClipboardData(CF_UNICODETEXT, third), third);
  ASSERT_TRUE(closeClipboard());
  win32k::ResetScript();
  EXPECT_FALSE(IsBlock(third));
  EXPECT_EQ(win32k::ClipboardText(), std::nullopt);
}

// A failed setClipboardData must leave the block with the caller. The block of the first case is
// therefore still alive at the end, and the test has to free it itself.
TEST_F(Clipboard, RefusedDataStaysTheCallers) {
  HGLOBAL block = TextBlock(u"kept");
  HGLOBAL freed = TextBlock(u"freed");
  // The handle value is kept after the free to serve as the stale handle of the second case.
  ASSERT_EQ(globalFree(freed), nullptr);
  struct Case {
    const char* what;
    bool open;
    HANDLE memory;
    DWORD error;
  } cases[] = {
      {"clipboard closed", false, block, ERROR_CLIPBOARD_NOT_OPEN},
      {"freed block", true, freed, ERROR_INVALID_HANDLE},
      {"no block (rendering on request)", true, nullptr, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    if (c.open) {
      ASSERT_TRUE(openClipboard(nullptr)) << c.what;
    }
    // Cleared after the opening, so the error checked below comes from setClipboardData.
    setLastError(0);
    EXPECT_EQ(setClipboardData(CF_UNICODETEXT, c.memory), nullptr) << c.what;
    EXPECT_EQ(getLastError(), c.error) << c.what;
    if (c.open) {
      ASSERT_TRUE(closeClipboard()) << c.what;
    }
  }
  EXPECT_FALSE(isClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsBlock(block));
  EXPECT_EQ(globalFree(block), nullptr);
}

TEST_F(Clipboard, CallsThatNeedItOpenFailWhileClosed) {
  struct Case {
    const char* what;
    std::function<bool()> failed;
  } cases[] = {
      {"EmptyClipboard", [] { return emptyClipboard() == FALSE; }},
      {"GetClipboardData", [] { return getClipboardData(CF_UNICODETEXT) == nullptr; }},
      {"CloseClipboard", [] { return closeClipboard() == FALSE; }},
  };
  for (const auto& c : cases) {
    setLastError(0);
    EXPECT_TRUE(c.failed()) << c.what;
    EXPECT_EQ(getLastError(), ERROR_CLIPBOARD_NOT_OPEN) << c.what;
  }
  setLastError(0);
  // The clipboard is closed here, so the refusal is due to the dead window and not to another
  // opener.
  EXPECT_FALSE(openClipboard(DeadWindow()));
  EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Two latches fix the order: the second thread has the clipboard open before this one tries, and
// keeps it open until all the refusals are checked.
TEST_F(Clipboard, SecondOpenerIsRefusedWhileTheFirstHoldsIt) {
  std::latch opened(1);
  std::latch checked(1);
  BOOL closedByOpener = FALSE;
  // The checks up to checked.count_down() are EXPECTs, which carry on after a failure. Returning
  // early would leave the jthread's destructor joining a thread that still waits on the latch.
  std::jthread opener([&] {
    EXPECT_TRUE(openClipboard(nullptr));
    opened.count_down();
    checked.wait();
    closedByOpener = closeClipboard();
  });
  opened.wait();

  setLastError(0);
  EXPECT_FALSE(openClipboard(hwnd_));
  EXPECT_EQ(getLastError(), ERROR_ACCESS_DENIED);
  // Nor may this thread use or close what another thread has open.
  setLastError(0);
  // Using the clipboard from the wrong thread reports "not open", unlike opening it, which reports
  // "access denied".
  EXPECT_FALSE(emptyClipboard());
  EXPECT_EQ(getLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  setLastError(0);
  EXPECT_FALSE(closeClipboard());
  EXPECT_EQ(getLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  checked.count_down();
  opener.join();
  // Read only after the join, so the other thread's write to it has finished.
  EXPECT_TRUE(closedByOpener);
  EXPECT_TRUE(openClipboard(hwnd_));
  EXPECT_TRUE(openClipboard(hwnd_));  // the opener may open it again
  EXPECT_TRUE(closeClipboard());
}

TEST_F(Clipboard, AThreadThatEndsWithItOpenLetsItGo) {
  HGLOBAL block = TextBlock(kLinkWide);
  ASSERT_NE(block, nullptr);
  // The thread ends without closing the clipboard. Joining it first makes sure it is gone before
  // this thread tries to open; an ASSERT failing inside only leaves the lambda.
  std::thread([block] {
    ASSERT_TRUE(openClipboard(nullptr));
    ASSERT_TRUE(emptyClipboard());
    ASSERT_EQ(setClipboardData(CF_UNICODETEXT, block), block);
  }).join();

  ASSERT_TRUE(openClipboard(hwnd_));
  EXPECT_EQ(getClipboardData(CF_UNICODETEXT), block);  // what it put there stays
  EXPECT_TRUE(closeClipboard());
}

}  // namespace
}  // namespace tamrel::platform::script_test
