// The saved member session: "member-session.json" in the state directory,
// holding the session token (protected for the current user), the e-mail
// it was obtained with, when, and the control-plane base it belongs to.
// The desktop front end reads and writes a file of the same name and form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

struct MemberSession {
  // Sent as a bearer token and as the session cookie; kept as received.
  std::string Token{};
  std::string Email{};  // without surrounding blanks
  // In UTC; the zero time (WallTime{}) when the file did not say.
  base::WallTime IssuedAt{};
  // The normalised control-plane base, without a trailing "/".
  std::string APIBase{};
};

inline constexpr std::string_view memberSessionFileName = "member-session.json";

// stateDir joined with "member-session.json".
std::string MemberSessionFilePath(std::string_view stateDir);

// Writes the file whole next to its place (".tmp" appended) and renames it
// over the old one, so that a failure leaves the previous file intact. A
// blank token is refused.
base::Error SaveMemberSession(std::string_view stateDir, const MemberSession& session);

// None without an error when nobody is signed in: no file, or a file
// without a token. A file that cannot be decoded or whose protected token
// this user cannot open is damaged.
base::Result<std::optional<MemberSession>> LoadMemberSession(std::string_view stateDir);

// The saved session only when it belongs to apiBase (same origin and path
// once both are normalised); a session of another base, or of none, counts
// as nobody signed in. Load errors come back as they are.
base::Result<std::optional<MemberSession>> loadMemberSessionForAPI(std::string_view stateDir,
                                                                  std::string_view apiBase);

// A file that does not exist counts as removed; a leftover ".tmp" is not
// touched.
base::Error DeleteMemberSession(std::string_view stateDir);

}  // namespace tamrel::winclient
