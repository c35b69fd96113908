/*
 * Asks on the console for the privacy acceptance that a connect run needs, and stores a positive
 * answer. A stored acceptance ends the call early; otherwise control passes from the question
 * through one read to the save.
 */
#include "cmd/tamrel-winclient/account/privacy_prompt.h"

#include <cerrno>
#include <unistd.h>

#include <array>
#include <string>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/account/privacy_disclosure.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

namespace {

std::string readAnswer(std::FILE* in) {
  std::array<char, privacyAnswerLimit> buffer{};
  ssize_t n;
  do {
    n = ::read(::fileno(in), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  // End of input and a failed read both become an empty answer, which the caller treats as a
  // refusal.
  if (n <= 0) return {};
  // Trimming drops the line end the console delivers, so " YES\r\n" becomes "yes".
  return base::AsciiLower(base::TrimSpace(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
}

}  // namespace

base::Result<bool> promptPrivacyAcceptance(std::string_view dir, std::FILE* in, std::FILE* out,
                                           const base::Clock& clock) {
  // A record that cannot be loaded leads to the question again, not to an error.
  if (auto recorded = LoadPrivacyAcceptance(dir); recorded && *recorded) return true;
  std::string question = privacyDisclosureText();
  question += langIsTraditionalChinese() ? "輸入 \"yes\" 表示接受並繼續：" : "Type \"yes\" to accept and continue: ";
  if (auto err = writeOutput(out, question)) return base::Fail(err);
  std::string answer = readAnswer(in);
  if (answer != "yes" && answer != "y") return false;
  if (auto err = SavePrivacyAcceptance(dir, PrivacyAcceptance{.PrivacyPolicyAccepted = true}, clock)) {
    return base::Fail(err);
  }
  return true;
}

}  // namespace tamrel::winclient
