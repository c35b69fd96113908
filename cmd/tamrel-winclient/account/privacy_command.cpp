/*
 * Runs the privacy command in one of two modes: recording an acceptance under dir, or reporting
 * whether one is stored there. The saved record is all that links the modes, so a status run
 * reports what an earlier accepting run stored. Either mode can end in a JSON object instead of a
 * sentence in the display language.
 */
#include "cmd/tamrel-winclient/account/privacy_command.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/legal_pages.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/account/privacy_disclosure.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/output.h"

namespace tamrel::winclient {

namespace {

base::Error acceptPrivacy(std::string_view dir, bool wantJSON, std::FILE* out, const base::Clock& clock) {
  base::IgnoreError(writeOutput(out, privacyDisclosureText()),
                    "the acceptance is what the caller asked for; the text is only shown along");
  // Saved before anything is confirmed, so neither the JSON nor the sentence below can announce an
  // acceptance that was not stored.
  if (auto err = SavePrivacyAcceptance(dir, PrivacyAcceptance{.PrivacyPolicyAccepted = true}, clock)) {
    return asInternalFailure(err);
  }
  if (wantJSON) {
    emitJSON(out, {{"privacy_policy_accepted", true}});
    return {};
  }
  base::IgnoreError(writeOutput(out, langIsTraditionalChinese() ? "已確認隱私政策，現在可以連接。\n"
                                                                : "Privacy policy accepted. You can connect now.\n"),
                    "the acceptance is already recorded");
  return {};
}

base::Error reportPrivacyStatus(std::string_view dir, bool wantJSON, std::FILE* out) {
  auto recorded = LoadPrivacyAcceptance(dir);
  // A record that fails to load counts like one holding false; the load error itself is not passed
  // on.
  const bool accepted = recorded && *recorded;
  if (wantJSON) {
    nlohmann::json data{{"privacy_policy_accepted", accepted}};
    // Each page adds one key: a page keyed "terms" would add "terms_url".
    for (const legalPage& page : legalPages()) data[std::string(page.key) + "_url"] = legalPageURL(page);
    emitJSON(out, data);
    return {};
  }
  const bool zh = langIsTraditionalChinese();
  std::string text = privacyDisclosureText();
  if (accepted) {
    text += zh ? "狀態：已確認\n" : "Status: accepted\n";
  } else {
    text += zh ? "狀態：未確認（連接時會提示您確認）\n" : "Status: not accepted (connect will ask you to confirm)\n";
  }
  // Here the text is the whole result, so a failed write is returned, while acceptPrivacy ignores
  // one.
  return asInternalFailure(writeOutput(out, text));
}

}  // namespace

base::Error runPrivacy(std::string_view dir, bool accept, bool wantJSON, std::FILE* out, const base::Clock& clock) {
  if (accept) return acceptPrivacy(dir, wantJSON, out, clock);
  return reportPrivacyStatus(dir, wantJSON, out);
}

}  // namespace tamrel::winclient
