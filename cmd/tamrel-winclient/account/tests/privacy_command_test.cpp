/*
 * Drives the privacy disclosure, the interactive prompt and the privacy command, comparing exactly
 * what they write with what ends up recorded on disk. Answers come from a pipe, output goes to the
 * fixture's temporary stream, and time comes from a manual clock. The prompt and the command share
 * the acceptance record in dir_, so a record left by one call changes what the next one prints.
 * The display language outlives a single call and has to be restored after each test.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/account/privacy_command.h"
#include "cmd/tamrel-winclient/account/privacy_disclosure.h"
#include "cmd/tamrel-winclient/account/privacy_prompt.h"
#include "cmd/tamrel-winclient/account/tests/privacy_test_support.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {
namespace {

// Disclosure lines end in CR LF, while the lines the command adds after them end in LF alone. The
// same constant is the expected start of several outputs below.
constexpr std::string_view kEnglishDisclosure =
    "Tamrel Privacy Policy — review and accept before connecting:\r\n"
    "  Privacy Policy: https://tamrel.app/legal/privacy/\r\n"
    "  Terms of Service: https://tamrel.app/legal/terms/\r\n"
    "  Refund & Cancellation: https://tamrel.app/legal/refund/\r\n"
    "We do not log your browsing activity, DNS queries or traffic content.\r\n";

class PrivacyCommandTest : public testing::stateDirFixture {
 protected:
  // A test may have switched to Chinese, and the setting would carry over into later tests in the
  // same process.
  void TearDown() override {
    SetLanguageFromFlag("en");
    stateDirFixture::TearDown();
  }

  // A stream that reads answer and then ends.
  static std::FILE* inputOf(const std::string& answer) {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    // Nothing reads the pipe yet, so the answer must fit into its buffer; a longer one would block
    // here for good.
    if (::write(fds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return nullptr;
    ::close(fds[1]);
    // With the write end closed, the reader sees the end of input right after the answer. The
    // caller owns the stream, and closing it also closes the read end.
    return ::fdopen(fds[0], "r");
  }

  // False both when there is no record and when the record cannot be loaded, so a corrupt file
  // counts as not recorded.
  bool recorded() const {
    auto loaded = LoadPrivacyAcceptance(dir_);
    return loaded && *loaded;
  }

  base::ManualClock clock_;
};

TEST_F(PrivacyCommandTest, DisclosureInBothLanguages) {
  EXPECT_EQ(privacyDisclosureText(), kEnglishDisclosure);
  SetLanguageFromFlag("zh-Hant");
  EXPECT_EQ(privacyDisclosureText(),
            "塔默隱私政策——連接前請閱覽並確認：\r\n"
            "  隱私政策: https://tamrel.app/legal/privacy/\r\n"
            "  服務條款: https://tamrel.app/legal/terms/\r\n"
            "  退款與取消政策: https://tamrel.app/legal/refund/\r\n"
            "我們不記錄您的瀏覽內容、DNS 查詢與流量載荷。\r\n");
}

TEST_F(PrivacyCommandTest, PromptAcceptsOnlyYes) {
  // Case and surrounding blanks do not matter, and a missing line end is fine, as "YES" shows. End
  // of input without an answer means no. "yess" is refused because the whole word must match, and
  // so is a "yes" behind 64 spaces, although two leading spaces are accepted.
  const struct {
    std::string answer;
    bool accepted;
  } cases[] = {
      {"yes\n", true}, {"  Y \r\n", true}, {"YES", true},   {"y", true},
      {"no\n", false}, {"", false},        {"yess\n", false}, {std::string(64, ' ') + "yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A record saved by an earlier "yes" row would keep the prompt silent in the next one.
    std::filesystem::remove_all(dir_);
    std::FILE* in = inputOf(c.answer);
    ASSERT_NE(in, nullptr);
    // All rows share out_. Seeking flushes pending output and moves to the start before the file
    // is cut to nothing; a write at the old offset would leave zero bytes in front of the new
    // text.
    ASSERT_EQ(std::fseek(out_, 0, SEEK_SET), 0);
    ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);
    auto accepted = promptPrivacyAcceptance(dir_, in, out_, clock_);
    std::fclose(in);
    ASSERT_TRUE(accepted) << accepted.error().Message();
    EXPECT_EQ(*accepted, c.accepted);
    EXPECT_EQ(recorded(), c.accepted);
    EXPECT_EQ(output(), std::string(kEnglishDisclosure) + "Type \"yes\" to accept and continue: ");
  }
}

TEST_F(PrivacyCommandTest, PromptIsSilentOnceAcceptedAndAsksAgainOverACorruptRecord) {
  ASSERT_TRUE(SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = true}, clock_).ok());
  // The waiting "no" must have no effect, because an existing acceptance is returned without
  // asking.
  std::FILE* in = inputOf("no\n");
  auto accepted = promptPrivacyAcceptance(dir_, in, out_, clock_);
  std::fclose(in);
  ASSERT_TRUE(accepted && *accepted);
  // output() reads up to the end of the file, after which C allows the same stream to be written
  // again.
  EXPECT_EQ(output(), "");

  // A corrupt record does not surface as an error here. The prompt asks again, and a "yes"
  // replaces the junk with a record that loads.
  plant("privacy-acceptance.json", "junk");
  in = inputOf("yes\n");
  accepted = promptPrivacyAcceptance(dir_, in, out_, clock_);
  std::fclose(in);
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_TRUE(output().ends_with("Type \"yes\" to accept and continue: "));
  EXPECT_TRUE(recorded());
}

TEST_F(PrivacyCommandTest, PromptReportsAFailedQuestion) {
  std::FILE* full = testing::fullStream();
  ASSERT_NE(full, nullptr);
  // A "yes" is ready, but the question never reached the user, so it must not count as consent.
  // The stream reports its error on a flush, so the prompt has to flush and check before it saves
  // anything.
  std::FILE* in = inputOf("yes\n");
  auto accepted = promptPrivacyAcceptance(dir_, in, full, clock_);
  std::fclose(in);
  std::fclose(full);
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().Message(), "write output: No space left on device");
  EXPECT_FALSE(recorded());
}

// With acceptance the readable disclosure still comes before the JSON, so only the last line of
// the output is JSON. The status form, tested below, prints its JSON line alone.
TEST_F(PrivacyCommandTest, AcceptWithJSONPrintsTheDisclosureThenOneJSONLine) {
  ASSERT_TRUE(runPrivacy(dir_, true, true, out_, clock_).ok());
  EXPECT_EQ(output(), std::string(kEnglishDisclosure) + "{\"data\":{\"privacy_policy_accepted\":true},\"ok\":true}\n");
  EXPECT_TRUE(recorded());
}

TEST_F(PrivacyCommandTest, AcceptInTextAndItsSaveFailure) {
  ASSERT_TRUE(runPrivacy(dir_, true, false, out_, clock_).ok());
  EXPECT_EQ(output(), std::string(kEnglishDisclosure) + "Privacy policy accepted. You can connect now.\n");

  // A regular file stands where a parent directory is needed, so creating the state directory
  // fails whatever the user's permissions are.
  const std::string blocked = root_ + "/file";
  std::ofstream(blocked) << "";
  base::Error err = runPrivacy(blocked + "/state", true, false, out_, clock_);
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Code, "internal_error");
  EXPECT_TRUE(classified->Detail.starts_with("tamrel/winclient: 创建状态目录失败: ")) << classified->Detail;
}

TEST_F(PrivacyCommandTest, StatusInTextAndJSON) {
  ASSERT_TRUE(runPrivacy(dir_, false, false, out_, clock_).ok());
  EXPECT_EQ(output(), std::string(kEnglishDisclosure) + "Status: not accepted (connect will ask you to confirm)\n");

  // The status must treat a corrupt record as not accepted and still succeed.
  plant("privacy-acceptance.json", "junk");
  std::FILE* json = std::tmpfile();
  ASSERT_TRUE(runPrivacy(dir_, false, true, json, clock_).ok());
  std::rewind(json);
  char line[512] = {};
  // Reads just the first line. Since the comparison covers it whole, no disclosure may come before
  // the JSON.
  ASSERT_NE(std::fgets(line, sizeof line, json), nullptr);
  std::fclose(json);
  EXPECT_STREQ(line,
               "{\"data\":{\"privacy_policy_accepted\":false,\"privacy_url\":\"https://tamrel.app/legal/privacy/\","
               "\"refund_url\":\"https://tamrel.app/legal/refund/\",\"terms_url\":\"https://tamrel.app/legal/terms/\"},"
               "\"ok\":true}\n");

  ASSERT_TRUE(SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = true}, clock_).ok());
  SetLanguageFromFlag("zh-Hant");
  std::FILE* text = std::tmpfile();
  ASSERT_TRUE(runPrivacy(dir_, false, false, text, clock_).ok());
  std::fseek(text, 0, SEEK_END);
  std::string tail = "狀態：已確認\n";
  // size() counts bytes, not characters: in UTF-8 the six Chinese characters take 18 bytes and the
  // line end one, so this goes back 19 bytes from the end. Only the tail is compared, and the
  // disclosure before it is skipped.
  ASSERT_EQ(std::fseek(text, -static_cast<long>(tail.size()), SEEK_END), 0);
  std::string got(tail.size(), '\0');
  ASSERT_EQ(std::fread(got.data(), 1, got.size(), text), got.size());
  std::fclose(text);
  EXPECT_EQ(got, tail);
}

TEST_F(PrivacyCommandTest, StatusWriteFailureIsInternal) {
  std::FILE* full = testing::fullStream();
  ASSERT_NE(full, nullptr);
  base::Error err = runPrivacy(dir_, false, false, full, clock_);
  std::fclose(full);
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  // The stream's own message has to survive as the detail of the classified error.
  EXPECT_EQ(classified->Detail, "write output: No space left on device");
}

}  // namespace
}  // namespace tamrel::winclient
