// Links to the browser and texts to the clipboard: only web links reach the
// system's handler, as one argument; the clipboard is closed and a block it
// did not take is freed on every way out.
#include "cmd/tamrel-winclient/gui/gui_external_url.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/log_capture.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/kernel32.h"
#include "platform/standins/argument_record.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/user.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using nlohmann::json;

class ExternalURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and the real path is
    // known only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-gui-url-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    record_.emplace(platform::standins::kRundll32RecordVariable, (root_ / "rundll32.jsonl").string());
  }
  void TearDown() override {
    // The variable is put back before its folder goes. The error_code overload keeps a failed
    // cleanup from throwing.
    record_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::vector<json> Starts() {
    std::vector<json> runs;
    // If nothing was started there may be no file; the loop then reads no line and the result is
    // empty, as a refused link expects.
    std::ifstream record(root_ / "rundll32.jsonl");
    for (std::string line; std::getline(record, line);) runs.push_back(json::parse(line));
    return runs;
  }

  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> record_;
};

TEST_F(ExternalURLTest, OnlyWebLinksReachTheHandlerAsOneArgument) {
  struct Case {
    const char* url;
    bool opened;
    bool logged;
  };
  // Blank links are refused without a log line, other refused ones with one. "https:opaque" has an
  // allowed scheme but no "//" and host. The link with a space and quotes checks that it arrives
  // as one unsplit argument.
  const Case cases[] = {
      {"https://tamrel.app/invite/ABC123/qr.svg", true, false},
      {"http://127.0.0.1:8080/a b?x=1&y=\"2\"", true, false},
      {"file:///C:/Windows/System32/calc.exe", false, true},
      {"javascript:alert(1)", false, true},
      {"C:\\Windows\\System32\\cmd.exe", false, true},
      {"https:opaque", false, true},
      {"ms-settings:network", false, true},
      {"", false, false},
      {"   ", false, false},
  };
  // Grows across the cases because the record file is not cleared between them: after the two web
  // links it holds two entries, and each refused link must leave it at two.
  std::vector<json> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new capture for each case keeps earlier log lines out of the count.
    base::testsupport::LogCapture log;
    EXPECT_EQ(openExternalURL(c.url), c.opened);
    if (c.opened) expected.push_back(json::array({"url.dll,FileProtocolHandler", c.url}));
    EXPECT_EQ(Starts(), expected);
    EXPECT_EQ(log.Count("tamrel/winclient: 打开外部链接失败: "), c.logged ? 1 : 0);
  }
}

// Counts what a copy did with its memory, around the real calls.
struct recordedCalls {
  clipboardCalls calls = systemClipboardCalls();
  platform::HGLOBAL allocated = nullptr;
  int frees = 0;
  int closes = 0;

  // The wrappers hold this, so an object must not be copied or moved: the copy's calls would still
  // count into the first one.
  recordedCalls() {
    // The real call is taken out before its slot is overwritten; calling through the slot would
    // make the wrapper call itself.
    auto alloc = calls.globalAlloc;
    calls.globalAlloc = [this, alloc](platform::UINT flags, std::size_t bytes) {
      allocated = alloc(flags, bytes);
      return allocated;
    };
    auto release = calls.globalFree;
    calls.globalFree = [this, release](platform::HGLOBAL block) {
      ++frees;
      return release(block);
    };
    auto close = calls.closeClipboard;
    calls.closeClipboard = [this, close] {
      ++closes;
      return close();
    };
  }
  // Asks the system about the handle instead of trusting the counter: GlobalFlags reports an
  // invalid handle once the block is freed.
  bool blockFreed() const { return platform::GlobalFlags(allocated) == platform::GMEM_INVALID_HANDLE; }
};

// Whether another thread can open the clipboard now, i.e. it was closed.
bool clipboardFree() {
  // launch::async forces a new thread; a deferred call would run on the caller's, which may hold
  // the clipboard itself. The probe closes what it opened, so it can be repeated.
  return std::async(std::launch::async, [] {
           if (!desk::OpenClipboard(nullptr)) return false;
           return desk::CloseClipboard() != platform::FALSE;
         }).get();
}

class ClipboardTest : public ::testing::Test {
 protected:
  // The simulated clipboard outlives a single test, so it is reset on both sides.
  void SetUp() override { desk::ResetScript(); }
  void TearDown() override { desk::ResetScript(); }
};

TEST_F(ClipboardTest, ACopyPutsUnicodeTextThereAndClosesTheClipboard) {
  recordedCalls recorded;
  ASSERT_TRUE(copyTextToClipboard("https://tamrel.app/invite/邀請", recorded.calls));
  EXPECT_EQ(desk::ClipboardText(), "https://tamrel.app/invite/邀請");
  // Once SetClipboardData succeeds the system owns the block, and freeing it here would pull the
  // text from under the clipboard.
  EXPECT_EQ(recorded.frees, 0) << "the clipboard owns the block now";
  EXPECT_FALSE(recorded.blockFreed());
  EXPECT_EQ(recorded.closes, 1);
  EXPECT_TRUE(clipboardFree());
  // The bound calls do the same.
  ASSERT_TRUE(copyTextToClipboard("second"));
  EXPECT_EQ(desk::ClipboardText(), "second");
  EXPECT_TRUE(clipboardFree());
}

TEST_F(ClipboardTest, EveryFailureFreesTheBlockAndLeavesTheClipboardClosed) {
  struct Case {
    const char* name;
    void (*breakCall)(clipboardCalls&);
    bool opened;  // whether the clipboard was opened before the failure
  };
  // The block is allocated and locked before the clipboard is opened, so a failed lock must free
  // it but has nothing to close. The other two fail with the clipboard open and need both.
  const Case cases[] = {
      {"the block cannot be locked", [](clipboardCalls& c) { c.globalLock = [](platform::HGLOBAL) -> void* { return nullptr; }; },
       false},
      {"the clipboard cannot be emptied", [](clipboardCalls& c) { c.emptyClipboard = [] { return platform::FALSE; }; },
       true},
      {"the clipboard refuses the data",
       [](clipboardCalls& c) {
         // A null result means that ownership did not pass, so the caller still has to free the
         // block.
         c.setClipboardData = [](platform::UINT, platform::HANDLE) -> platform::HANDLE { return nullptr; };
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(copyTextToClipboard("before"));
    recordedCalls recorded;
    // Breaks one call in this copy only; the counting wrappers for allocating, freeing and closing
    // stay in place.
    c.breakCall(recorded.calls);
    EXPECT_FALSE(copyTextToClipboard("link", recorded.calls));
    EXPECT_EQ(recorded.frees, 1);
    EXPECT_TRUE(recorded.blockFreed());
    EXPECT_EQ(recorded.closes, c.opened ? 1 : 0);
    EXPECT_TRUE(clipboardFree());
    // Compares with the new text, not with "before", because a copy that fails after emptying the
    // clipboard has already removed the old one.
    EXPECT_NE(desk::ClipboardText(), "link");
  }
}

TEST_F(ClipboardTest, AClipboardAnotherThreadHoldsIsNotTouched) {
  // opened tells the test that the other thread holds the clipboard; done tells that thread to let
  // go.
  std::promise<void> opened, done;
  auto holder = std::async(std::launch::async, [&] {
    EXPECT_TRUE(desk::OpenClipboard(nullptr));
    opened.set_value();
    done.get_future().wait();
    EXPECT_TRUE(desk::CloseClipboard());
  });
  opened.get_future().wait();
  recordedCalls recorded;
  EXPECT_FALSE(copyTextToClipboard("link", recorded.calls));
  // The block was already allocated when opening failed, hence one free.
  EXPECT_EQ(recorded.frees, 1);
  EXPECT_TRUE(recorded.blockFreed());
  EXPECT_EQ(recorded.closes, 0) << "a clipboard it did not open is not its to close";
  EXPECT_FALSE(clipboardFree());
  done.set_value();
  // Waits until the holder has closed the clipboard; done alone only asks it to.
  holder.get();
  EXPECT_TRUE(clipboardFree());
  EXPECT_EQ(desk::ClipboardText(), std::nullopt);
}

TEST_F(ClipboardTest, TextsThatCannotBeCopiedAllocateNothing) {
  // The explicit length 3 keeps the text after the zero, which a plain literal would lose.
  // Clipboard text ends at its first zero, so such a text could not arrive whole.
  for (std::string text : {std::string(), std::string("a\0b", 3)}) {
    recordedCalls recorded;
    EXPECT_FALSE(copyTextToClipboard(text, recorded.calls));
    EXPECT_EQ(recorded.allocated, nullptr);
  }
}

}  // namespace
}  // namespace tamrel::winclient
