// The command line's account deletion: the consequences and two
// confirmations read from the input (none with -json), then the deletion
// with the saved session and its outcome on the output.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// The word the second confirmation must be answered with, exactly.
inline constexpr std::string_view deleteAccountConfirmWord = "DELETE";

// Deletes the account of the session saved in stateDir at apiBase. Without
// wantJSON it first asks on out and reads the answers from in; an answer
// that does not confirm, or the end of the input, cancels with success and
// nothing deleted. Not being signed in fails before anything is asked. The
// error returned is for the caller to show (emitError).
base::Error runDeleteAccount(std::string_view apiBase, std::string_view stateDir, bool wantJSON, std::FILE* in,
                             std::FILE* out);

}  // namespace tamrel::winclient
