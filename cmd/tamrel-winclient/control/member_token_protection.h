// The session token as the session file keeps it: protected with the
// Windows data-protection calls for the current user (no entropy, no
// prompt), the whole blob in standard base64. Only the same user on the
// same machine opens it again.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// The base64 text of token's protected bytes.
base::Result<std::string> protectMemberToken(std::string_view token);

// The token inside protectedToken; a text that is not base64 or a blob
// that does not open for this user fails.
base::Result<std::string> unprotectMemberToken(std::string_view protectedToken);

}  // namespace tamrel::winclient
