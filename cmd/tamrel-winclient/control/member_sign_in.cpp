/*
 * Ties the control plane's member calls to the saved session file. Signing in asks the control
 * plane first and saves only what it granted. Signing out loads the file first, because the logout
 * needs its token, and deletes it last.
 */
#include "cmd/tamrel-winclient/control/member_sign_in.h"

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/control/member_auth.h"

namespace tamrel::winclient {

base::Result<MemberSession> signInMember(std::string_view apiBase, std::string_view stateDir, std::string_view email,
                                         std::string_view password, bool registration) {
  auto client = NewMemberAuthClient(apiBase, winclientAppVersion);
  if (!client) return base::Fail(client.error());
  auto session = registration ? client->Register(email, password) : client->Login(email, password);
  if (!session) return base::Fail(session.error());
  // By now the control plane has accepted the sign-in, but a failed save still gives the caller an
  // error and no session.
  if (base::Error err = SaveMemberSession(stateDir, *session)) {
    return base::Fail(failInternal(err.Message()).AsError());
  }
  return session;
}

base::Error signOutMember(std::string_view apiBase, std::string_view stateDir) {
  auto session = loadMemberSessionForAPI(stateDir, effectiveAPIBase(apiBase));
  if (!session) return failInternal(session.error().Message()).AsError();
  // The check above is for a failed load; *session tells whether a session was found for this
  // base. A blank apiBase skips only the remote call.
  if (*session && !base::TrimSpace(apiBase).empty()) {
    // Without a usable base there is nobody to tell; the local sign-out
    // still happens below.
    if (auto client = NewMemberAuthClient(apiBase, winclientAppVersion)) {
      if (base::Error err = client->Logout((*session)->Token)) {
        logf("tamrel/winclient: 远端登出失败（本地会话仍清除）: {}", err);
      }
    }
  }
  return DeleteMemberSession(stateDir);
}

}  // namespace tamrel::winclient
