// The member commands of the command line: "login", "register", "logout",
// "traffic" (the local run's counters and the member's quota) and "plans"
// (the public catalog and the purchase entry). Each prints its result on out
// and returns its failure, which the dispatcher prints with emitError before
// it exits with 1; a failing command prints nothing on out.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view memberEmailEnvironmentVariable = "TAMREL_MEMBER_EMAIL";
inline constexpr std::string_view memberPasswordEnvironmentVariable = "TAMREL_MEMBER_PASSWORD";

inline constexpr std::string_view publicCatalogPath = "/api/tamrel/public/catalog";
inline constexpr std::string_view purchaseEntryPath = "/api/tamrel/client/purchase-sessions/random";

struct memberCredentials {
  std::string Email{};
  std::string Password{};
};

// The e-mail flag unless it is blank, else TAMREL_MEMBER_EMAIL, trimmed; the
// password flag unless it is empty, else TAMREL_MEMBER_PASSWORD, as it is (a
// password of blanks is a password).
memberCredentials resolveCredentials(std::string_view email, std::string_view password);

base::Error runSignIn(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                      std::string_view password, bool wantJSON, bool registration, std::FILE* out);
base::Error runLogin(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                     std::string_view password, bool wantJSON, std::FILE* out);
base::Error runRegister(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                        std::string_view password, bool wantJSON, std::FILE* out);

// {"signed_in": true, "email", "issued_at" in UTC to the second}.
nlohmann::json signedInData(const MemberSession& session);
void emitSignedIn(std::FILE* out, bool wantJSON, const MemberSession& session);

// Without an API base the local session is removed without telling the
// control plane.
base::Error runLogout(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* out);

// The run-state record of stateDir as the traffic view shows it; the empty
// view when there is none or it cannot be read.
trafficLocal trafficLocalData(std::string_view stateDir);
// "running", "not running", or the stale-state advice for a record whose
// process is gone, in the display language.
std::string trafficStateText(const trafficLocal& local);
// The advice for a record whose process is gone, in the display language.
std::string staleStateText();

// The quota is asked for only with an API base; signed in without one, the
// local view is shown alone.
base::Error runTraffic(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* out);

// The catalog; a purchase entry that cannot be had is logged and left
// empty. stateDir is not used.
base::Error runPlans(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* out);

}  // namespace tamrel::winclient
