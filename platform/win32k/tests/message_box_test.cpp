/*
 * Tests message boxes that are answered by a script. A test queues button ids, messageBox takes
 * the next one and returns it, and MessageBoxesShown keeps owner, texts, type and answer of each
 * box. When the queue is empty, or the answer names a button the box lacks, the box returns what
 * closing it would give. A refused box returns 0 and leaves both the queue and the record alone.
 */
#include <optional>

#include "platform/win32k/tests/script_test_window.h"

namespace tamrel::platform::script_test {
namespace {

using MessageBoxScript = ScriptTest;

// Closing gives IDNO for a yes/no box, IDOK for a plain one and IDCANCEL where there is a cancel
// button. An IDOK queued for a yes/no box therefore returns IDNO, and the record keeps IDOK as
// unusable.
TEST_F(MessageBoxScript, AnswersComeFromTheScriptOrTheCloseBox) {
  struct Case {
    UINT type;
    std::optional<int> queued;
    int answer;
    std::optional<int> unusable;
  } cases[] = {
      {MB_YESNO | MB_ICONINFORMATION, IDYES, IDYES, std::nullopt},
      {MB_YESNO | MB_ICONINFORMATION, IDNO, IDNO, std::nullopt},
      {MB_YESNO, std::nullopt, IDNO, std::nullopt},
      {MB_YESNO, IDOK, IDNO, IDOK},
      {MB_OK | MB_ICONERROR, std::nullopt, IDOK, std::nullopt},
      {MB_OK, IDYES, IDOK, IDYES},
      {MB_OKCANCEL, IDOK, IDOK, std::nullopt},
      {MB_OKCANCEL, std::nullopt, IDCANCEL, std::nullopt},
      {MB_OKCANCEL, IDNO, IDCANCEL, IDNO},
  };
  for (const auto& c : cases) {
    // Starts each case with no records and no leftover answers, so that exactly one box is found
    // below.
    win32k::ResetScript();
    if (c.queued) win32k::QueueMessageBoxAnswer(*c.queued);
    const int queued = c.queued.value_or(0);
    EXPECT_EQ(messageBox(hwnd_, u"要斷開連線嗎？", u"Tamrel", c.type), c.answer) << c.type << " " << queued;
    auto shown = win32k::MessageBoxesShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, hwnd_);
    EXPECT_EQ(shown[0].caption, "Tamrel");
    EXPECT_EQ(shown[0].text, "要斷開連線嗎？");
    EXPECT_EQ(shown[0].type, c.type);
    EXPECT_EQ(shown[0].answer, c.answer) << c.type << " " << queued;
    EXPECT_EQ(shown[0].unusableAnswer, c.unusable) << c.type << " " << queued;
  }
}

TEST_F(MessageBoxScript, AnswersAreTakenInOrderByTheBoxesShown) {
  win32k::QueueMessageBoxAnswer(IDYES);
  win32k::QueueMessageBoxAnswer(IDNO);
  EXPECT_EQ(messageBox(nullptr, u"first", nullptr, MB_YESNO), IDYES);
  EXPECT_EQ(messageBox(hwnd_, u"second", u"Tamrel", MB_YESNO), IDNO);
  // The queue is empty by now, so this IDNO is the close box's answer and not a queued one.
  EXPECT_EQ(messageBox(hwnd_, u"third", u"Tamrel", MB_YESNO), IDNO);
  auto shown = win32k::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].caption, "Error");  // the caption Windows puts on a box without one
  EXPECT_EQ(shown[1].text, "second");
  EXPECT_EQ(shown[2].text, "third");
}

TEST_F(MessageBoxScript, RefusedBoxTakesNoAnswerAndLeavesNoRecord) {
  // Must outlast both refused boxes: the valid one at the end takes it.
  win32k::QueueMessageBoxAnswer(IDYES);
  struct Case {
    const char* what;
    HWND owner;
    UINT type;
    DWORD error;
  } cases[] = {
      {"dead owner", DeadWindow(), MB_YESNO, ERROR_INVALID_WINDOW_HANDLE},
      {"abort, retry, ignore", hwnd_, 0x00000002, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    setLastError(0);
    EXPECT_EQ(messageBox(c.owner, u"text", u"Tamrel", c.type), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(win32k::MessageBoxesShown().empty());
  EXPECT_EQ(messageBox(hwnd_, u"text", u"Tamrel", MB_YESNO), IDYES);
}

}  // namespace
}  // namespace tamrel::platform::script_test
