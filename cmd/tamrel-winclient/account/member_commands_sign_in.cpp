#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/member_commands_text.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

namespace {

std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

// The password copy is wiped once the sign-in is over, whatever its end.
class wipedOnExit {
 public:
  explicit wipedOnExit(std::string& secret) : secret_(secret) {}
  ~wipedOnExit() { base::Wipe(secret_.data(), secret_.size()); }
  wipedOnExit(const wipedOnExit&) = delete;
  wipedOnExit& operator=(const wipedOnExit&) = delete;

 private:
  std::string& secret_;
};

}  // namespace

memberCredentials resolveCredentials(std::string_view email, std::string_view password) {
  memberCredentials chosen;
  std::string fromEnvironment = base::TrimSpace(email).empty() ? environmentValue(memberEmailEnvironmentVariable)
                                                               : std::string(email);
  chosen.Email = std::string(base::TrimSpace(fromEnvironment));
  chosen.Password = password.empty() ? environmentValue(memberPasswordEnvironmentVariable) : std::string(password);
  return chosen;
}

base::Error runSignIn(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                      std::string_view password, bool wantJSON, bool registration, std::FILE* out) {
  memberCredentials credentials = resolveCredentials(email, password);
  wipedOnExit wipe(credentials.Password);
  auto session = signInMember(apiBase, stateDir, credentials.Email, credentials.Password, registration);
  if (!session) return session.error();
  emitSignedIn(out, wantJSON, *session);
  return {};
}

base::Error runLogin(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                     std::string_view password, bool wantJSON, std::FILE* out) {
  return runSignIn(apiBase, stateDir, email, password, wantJSON, /*registration=*/false, out);
}

base::Error runRegister(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                        std::string_view password, bool wantJSON, std::FILE* out) {
  return runSignIn(apiBase, stateDir, email, password, wantJSON, /*registration=*/true, out);
}

nlohmann::json signedInData(const MemberSession& session) {
  auto toTheSecond = std::chrono::floor<std::chrono::seconds>(session.IssuedAt);
  return {{"signed_in", true}, {"email", session.Email}, {"issued_at", formatIssuedAt(toTheSecond)}};
}

void emitSignedIn(std::FILE* out, bool wantJSON, const MemberSession& session) {
  if (wantJSON) {
    emitJSON(out, signedInData(session));
    return;
  }
  base::IgnoreError(writeOutput(out, fmt::format("{}\n", inLanguage("signed in", "已登入"))),
                    "the session is saved; a lost confirmation line changes nothing");
}

base::Error runLogout(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* out) {
  if (base::Error err = signOutMember(apiBase, stateDir)) return err;
  if (wantJSON) {
    emitJSON(out, {{"logged_out", true}, {"signed_in", false}});
    return {};
  }
  return writeOutput(out, fmt::format("{}\n", inLanguage("signed out", "已登出")));
}

}  // namespace tamrel::winclient
