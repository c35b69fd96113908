// Signing a member in and out on this machine: the sign-in request and the
// session file written after it, and the remote logout (best effort) with
// the file removed whatever the control plane answers.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

// The client identification every client of this program is made with.
inline constexpr std::string_view winclientAppVersion = "kavro-winclient-v0.1.0";

// Logs in (or registers) at apiBase, which is not defaulted, and saves the
// session in stateDir; a failure to save is an internal error.
base::Result<MemberSession> signInMember(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                                         std::string_view password, bool registration);

// Ends the session saved for apiBase (the production base when blank) at the
// control plane when apiBase was given, and removes the session file in
// any case, also when the logout failed or the session belongs to another
// base. A file that cannot be read is an internal error and stays.
base::Error signOutMember(std::string_view apiBase, std::string_view stateDir);

}  // namespace tamrel::winclient
