// The checks on an e-mail address and password entered for a member
// sign-in, made before anything is sent (the GUI also makes them before it
// starts a sign-in task).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// Counted in bytes of the UTF-8 text, not in characters.
inline constexpr std::size_t minMemberPasswordBytes = 8;

// One "@", not first, before a domain part that holds a "." but neither
// begins nor ends with one; surrounding blanks aside, no blank, tab, CR or
// LF anywhere.
bool looksLikeEmail(std::string_view text);

// "valid_email_required" for an e-mail that does not look like one, else
// "email_and_password_required" for a password shorter than
// minMemberPasswordBytes (classified member sign-in failures); none when
// both pass.
base::Error validateCredentials(std::string_view email, std::string_view password);

}  // namespace tamrel::winclient
