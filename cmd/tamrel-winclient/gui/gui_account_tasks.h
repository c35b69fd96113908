// The Account and Devices windows' background tasks: the account fetch, the
// sign-in or registration, the sign-out, the daily claim and the device
// list. One runs at a time under the shared busy flag; each writes its
// result into the application record under mu and posts wmAppAccount, also
// when it fails or panics, so the windows never stay disabled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"

namespace tamrel::winclient {

// The control-plane and session-file calls the tasks make; a test swaps
// one for a scope with scopedAccountCalls.
struct accountCalls {
  memberSessionLoader loadSession;
  std::function<base::Result<MemberSession>(std::string_view apiBase, std::string_view stateDir,
                                            std::string_view email, std::string_view password, bool registration)>
      signIn;
  std::function<base::Error(std::string_view apiBase, std::string_view stateDir)> signOut;
  std::function<base::Result<quotaData>(std::string_view apiBase, const MemberSession& session)> fetchQuota;
  std::function<base::Result<quotaData>(std::string_view apiBase, const MemberSession& session)> claimDaily;
  std::function<base::Result<memberProfileView>(std::string_view apiBase, const MemberSession& session)>
      fetchProfile;
};

// The member commands of the account room.
accountCalls systemAccountCalls();

// Replaces the calls the tasks started during its life make.
using scopedAccountCalls = scopedDialogCalls<accountCalls, systemAccountCalls>;

// Reads the account into acct, unless an account task is running.
void refreshAccountAsync(guiApp& app);
// Signs in (or registers) with credentials that passed validateCredentials;
// the caller has set acctBusy. On success the Account window is closed and
// the account fetched.
void startSignIn(guiApp& app, std::string apiBase, std::string email, std::string password, bool registration);
// Sign out; the local session goes whatever the control plane answers.
void acctSignOut(guiApp& app);
// Claims today's free quota and reads the quota again.
void acctClaim(guiApp& app);
// Reads the member's devices and orders into the Devices window's texts.
void devRefresh(guiApp& app);

}  // namespace tamrel::winclient
