// The member session kept between runs in "member-session.json" of the
// user's local application data, a file the tunnel client reads and writes
// too: each program reads only its own keys, and a save writes only this
// program's, the token protected for the current user.
#pragma once

#include <QString>

#include "gui/member_session.h"

namespace tamr {

// Empty when the user's data location is unknown or not absolute.
QString sessionFilePath();
// The saved session, or an empty one; the nickname is never saved.
MemberSession loadSession();
// Whether the file now holds session.
bool saveSession(const MemberSession& session);
// Whether no session file is left; a link is removed, never its target.
bool deleteSavedSession();

}  // namespace tamr
