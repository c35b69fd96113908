// Deleting the signed-in member's account: the request to the control plane,
// and the deletion with the saved session, which removes the local session
// only once the control plane has accepted. The command line and the GUI ask
// for their confirmations themselves before calling in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/member_auth.h"

namespace tamrel::winclient {

inline constexpr std::string_view memberAccountDeletePath = "/api/tamrel/member/account/delete";

inline constexpr std::string_view accountDeletionDeleted = "deleted";
// Accepted, but the control plane settles open orders, refunds and disputes
// before the account goes.
inline constexpr std::string_view accountDeletionRequested = "deletion_requested";

struct DeleteAccountResult {
  // accountDeletionDeleted, accountDeletionRequested or another status word
  // of the control plane.
  std::string Status;
};

// The control plane has no deletion endpoint or answered unreadably
// (kind 4, "account_deletion_unavailable").
base::Error accountDeletionUnavailableError();

// The five lines shown before the confirmations, each ended by a line feed,
// in the display language.
std::string deleteAccountConsequencesText();

// Asks the control plane of client to delete the account token signs in.
// The request carries both acknowledgements, so nothing here asks; a refusal
// because open items are pending is an accepted request.
base::Result<DeleteAccountResult> DeleteAccount(const MemberAuthClient& client, std::string_view token);

// Deletes the account of the session saved in stateDir at apiBase (not
// defaulted) and then the session file, giving the status. A session saved
// for another base is never sent and counts as nobody signed in; after any
// failure of the request the session file stays, so the user can retry.
base::Result<std::string> performAccountDeletion(std::string_view apiBase, std::string_view stateDir);

}  // namespace tamrel::winclient
