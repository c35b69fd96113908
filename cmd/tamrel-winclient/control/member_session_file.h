// The bytes of "member-session.json": the written form (the protected
// token, e-mail, issue time and base, indented by two spaces) and the read
// form, which also takes a plain "token" from files of earlier versions
// and ignores the keys only the desktop front end writes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

// Keys of the file; the plain token is read, never written.
inline constexpr std::string_view sessionKeyProtectedToken = "token_dpapi_v1";
inline constexpr std::string_view sessionKeyPlainToken = "token";
inline constexpr std::string_view sessionKeyEmail = "email";
inline constexpr std::string_view sessionKeyIssuedAt = "issued_at";
inline constexpr std::string_view sessionKeyAPIBase = "api_base";

// The written form, the token protected for the current user.
base::Result<std::string> encodeMemberSessionFile(const MemberSession& session);

// The read form: key names matched without regard to case, other keys
// ignored, a missing key leaving its field empty; a value of the wrong type,
// an "issued_at" that is not RFC 3339 or a protected token that does not
// open fails. A non-empty protected token wins over a plain one. The token
// may come back blank.
base::Result<MemberSession> decodeMemberSessionFile(std::string_view bytes);

}  // namespace tamrel::winclient
