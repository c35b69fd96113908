// The main window's member account: the member API client it owns, the
// saved session it starts with, sign-in and sign-out, the session checks
// after sign-in and before a connect, and the account view.
#include "gui/account_view.h"
#include "gui/display_language.h"
#include "gui/main_window.h"
#include "gui/member_api.h"
#include "gui/modal_presenter.h"
#include "gui/saved_session.h"
#include "gui/sign_in_dialog.h"

namespace tamr {

void MainWindow::setUpMemberAccount() {
  memberApi_ = new MemberApi(apiBase_, this);
  connect(memberApi_, &MemberApi::authSucceeded, this, &MainWindow::onAuthSucceeded);
  connect(memberApi_, &MemberApi::authFailed, this, &MainWindow::onAuthFailed);
  connect(memberApi_, &MemberApi::logoutUnconfirmed, this, &MainWindow::showLogoutUnconfirmed);
  // A session of another control plane stays in the file, unused, until a
  // sign-in replaces it.
  session_ = loadSession();
  if (!memberApi_->sameApiOrigin(session_)) session_ = MemberSession{};
}

void MainWindow::onSignInClicked() {
  if (updateBusy_ || exitPending_ || quitAllowed_ || signingIn_ || checkingSession_ || uiState_ == CheckingSession) {
    return;
  }
  if (!session_.token.isEmpty()) {
    showAccount();
    return;
  }
  SignInDialog dialog(this);
  const int choice = presenter_.exec(dialog);
  if (choice != SignInDialog::SignInChosen && choice != SignInDialog::RegisterChosen) return;
  signingIn_ = true;
  refreshAccountHeader();
  if (choice == SignInDialog::SignInChosen) {
    memberApi_->login(dialog.email(), dialog.password());
  } else {
    memberApi_->registerAccount(dialog.email(), dialog.password());
  }
}

void MainWindow::onAuthSucceeded(const MemberSession& session) {
  signingIn_ = false;
  session_ = session;
  sessionVerified_ = false;
  sessionRejection_ = 0;
  const bool saved = saveSession(session_);
  checkingSession_ = true;
  if (uiState_ == ReadySignedOut) {
    setUiState(ReadySignedIn, QString());
  } else {
    refreshAccountHeader();
  }
  const MemberSession checked = session_;
  memberApi_->checkSession(checked, this, [this, checked](const AccountReadResult& result) {
    checkingSession_ = false;
    if (!applySessionCheck(checked, result)) return;
    if (uiState_ == ReadySignedIn) setUiState(ReadySignedIn, sessionVerified_ ? QString() : accountErrorText(result));
  });
  if (!saved) {
    presenter_.warning(this, pickText("Sign in", "登入"),
                       pickText("Signed in for now, but this PC could not save the session.",
                                "本次登入成功，但這部電腦未能儲存會話。"));
  }
}

void MainWindow::onAuthFailed(const QString& message) {
  signingIn_ = false;
  refreshAccountHeader();
  presenter_.warning(this, pickText("Sign in", "登入"), message);
}

bool MainWindow::signOut(bool revoke_on_server) {
  if (!deleteSavedSession()) {
    presenter_.warning(this, pickText("Sign out", "登出"),
                       pickText("Could not remove the saved session from this PC.", "無法移除這部電腦上儲存的會話。"));
    return false;
  }
  // Only a session the server accepted is worth revoking there.
  if (revoke_on_server && sessionVerified_) memberApi_->logout(session_);
  session_ = MemberSession{};
  sessionVerified_ = false;
  sessionRejection_ = 0;
  refreshAccountHeader();
  if (uiState_ == ReadySignedIn) setUiState(ReadySignedOut, QString());
  return true;
}

bool MainWindow::applySessionCheck(const MemberSession& checked, const AccountReadResult& result) {
  // A sign-out or another sign-in while the check ran makes its answer
  // one about a session this window no longer holds.
  if (session_.token.isEmpty() || session_.token != checked.token || session_.apiBase != checked.apiBase) return false;
  sessionVerified_ = result.kind == ReadSucceeded;
  if (result.kind == ReadSucceeded) {
    sessionRejection_ = 0;
    // A session the tunnel client saved has no reference yet; the check
    // gives it, and the file keeps it from now on.
    if (session_.userRef.isEmpty()) {
      session_.userRef = result.data.value("user_ref").toString();
      saveSession(session_);
    }
    session_.nickname = result.data.value("nickname").toString();
  } else if (result.kind == ReadSignedOut || result.kind == ReadNotThisAccount) {
    sessionRejection_ = result.kind;
  }
  refreshAccountHeader();
  return true;
}

void MainWindow::checkSessionForConnect() {
  if (session_.token.isEmpty() || sessionRejection_ != 0) {
    onSignInClicked();
    return;
  }
  const MemberSession checked = session_;
  setUiState(CheckingSession, QString());
  memberApi_->checkSession(checked, this, [this, checked](const AccountReadResult& result) {
    sessionCheckForConnect(checked, result);
  });
}

void MainWindow::sessionCheckForConnect(const MemberSession& checked, const AccountReadResult& result) {
  if (!applySessionCheck(checked, result)) return;
  // The user or the tunnel's state moved the window on meanwhile.
  if (uiState_ != CheckingSession) return;
  if (!sessionVerified_) {
    setUiState(Error, accountErrorText(result));
    return;
  }
  setUiState(ReadySignedIn, QString());
  if (recheckBeforeConnect()) sendConnectRequest();
}

void MainWindow::showAccount() {
  AccountView view(AccountViewHost{*memberApi_, presenter_, [this] { return session_; },
                                   [this](const MemberSession& checked, const AccountReadResult& result) {
                                     return applySessionCheck(checked, result);
                                   },
                                   [this] { return sessionRejection_; }},
                   this);
  view.refreshAccount();
  const int choice = presenter_.exec(view);
  if (choice == AccountView::SignOutChosen) {
    signOut(view.signOutVerified());
  } else if (choice == AccountView::SignInAgainChosen && signOut(false)) {
    onSignInClicked();
  }
}

void MainWindow::showLogoutUnconfirmed() {
  // Not waited for: the member is already signed out here, and the notice
  // only tells what the server did not confirm.
  presenter_.openWarning(this, pickText("Sign out", "登出"),
                         pickText("Signed out on this PC. The server did not confirm revoking the previous session.",
                                  "已在這部電腦登出，但伺服器未確認撤銷上一個會話。"));
}

}  // namespace tamr
