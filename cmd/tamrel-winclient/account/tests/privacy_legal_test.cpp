/*
 * Checks the legal pages command: an empty page name lists the addresses, a known name opens one,
 * and any failure comes back as a classified error. The browser is replaced by a function that
 * records each address and returns a chosen result, so nothing is launched. Output of several
 * calls gathers in out_ and is compared as one text, which makes the order of calls part of the
 * expectation.
 */
#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/legal_command.h"
#include "cmd/tamrel-winclient/account/tests/privacy_test_support.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {
namespace {

class LegalCommandTest : public testing::stateDirFixture {
 protected:
  void TearDown() override {
    SetLanguageFromFlag("en");
    stateDirFixture::TearDown();
  }

  // The returned function holds a pointer to the fixture and must not outlive it. The result is
  // copied in, so every call gives the same one, and the default empty error means success.
  browserOpener recordingOpener(base::Error result = {}) {
    return [this, result](std::string_view url) {
      opened_.emplace_back(url);
      return result;
    };
  }

  std::vector<std::string> opened_;
};

// Text lists privacy, terms, refund, while the JSON has its keys in alphabetical order. The JSON
// call runs with Chinese still set, yet holds no translated words.
TEST_F(LegalCommandTest, ListsThePagesInTextAndJSON) {
  ASSERT_TRUE(runLegal("", false, out_, recordingOpener()).ok());
  SetLanguageFromFlag("zh-Hant");
  ASSERT_TRUE(runLegal("", false, out_, recordingOpener()).ok());
  ASSERT_TRUE(runLegal("", true, out_, recordingOpener()).ok());
  EXPECT_EQ(output(),
            "Privacy Policy: https://tamrel.app/legal/privacy/\n"
            "Terms of Service: https://tamrel.app/legal/terms/\n"
            "Refund & Cancellation: https://tamrel.app/legal/refund/\n"
            "隱私政策: https://tamrel.app/legal/privacy/\n"
            "服務條款: https://tamrel.app/legal/terms/\n"
            "退款與取消政策: https://tamrel.app/legal/refund/\n"
            "{\"data\":{\"privacy\":\"https://tamrel.app/legal/privacy/\",\"refund\":\"https://tamrel.app/legal/"
            "refund/\",\"terms\":\"https://tamrel.app/legal/terms/\"},\"ok\":true}\n");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(LegalCommandTest, OpensAKnownPage) {
  ASSERT_TRUE(runLegal("terms", false, out_, recordingOpener()).ok());
  // The JSON flag changes only the reply; the page is opened just the same.
  ASSERT_TRUE(runLegal("refund", true, out_, recordingOpener()).ok());
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://tamrel.app/legal/terms/", "https://tamrel.app/legal/refund/"}));
  EXPECT_EQ(output(),
            "Opened in your browser.\n"
            "{\"data\":{\"opened\":\"refund\",\"url\":\"https://tamrel.app/legal/refund/\"},\"ok\":true}\n");
}

// Page names match by exact case, so "Privacy" is refused. When the opener fails, its message is
// passed on unchanged as the detail, under a different code from the one for a bad name.
TEST_F(LegalCommandTest, FailuresAreClassified) {
  const struct {
    const char* name;
    std::string page;
    base::Error openResult;
    std::string code;
    std::string detail;
  } cases[] = {
      {"unknown page", "Privacy", {}, "config_error", "legal page must be privacy|terms|refund"},
      {"browser fails", "privacy", base::NewError("exec rundll32: not found"), "internal_error",
       "exec rundll32: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = runLegal(c.page, false, out_, recordingOpener(c.openResult));
    const classifiedError* classified = FindClassified(err);
    ASSERT_NE(classified, nullptr) << err.Message();
    EXPECT_EQ(classified->Code, c.code);
    EXPECT_EQ(classified->Detail, c.detail);
  }
  base::Error unknownErr = runLegal("x", false, out_, recordingOpener());
  const classifiedError* unknown = FindClassified(unknownErr);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Kind, guiFailTunPermission);
  EXPECT_EQ(unknown->En, "Page must be one of: privacy, terms, refund.");
  EXPECT_EQ(unknown->Zh, "頁面只能是：privacy、terms、refund。");
  // Covers every call above: a failure leaves the output empty and is told only through the
  // returned error.
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace tamrel::winclient
