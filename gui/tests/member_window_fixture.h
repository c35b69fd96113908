// Test support for the window's member account: a presenter that fills the
// sign-in dialog as a user would and answers the other dialogs, and a window
// on a healthy simulated host whose member API client talks to one fake
// control plane and trusts its authority.
#pragma once

#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "gui/main_window.h"
#include "gui/member_api.h"
#include "gui/sign_in_dialog.h"
#include "main_window_access.h"
#include "member_fake_control.h"
#include "recording_presenter.h"
#include "simulated_host.h"

namespace tamr::testing {

// Fills the sign-in dialog as a user would; answers the others as set.
class SignInPresenter final : public RecordingPresenter {
 public:
  QString email = "  member@fake.test ";
  QString password = " pass word ";
  int signInChoice = SignInDialog::SignInChosen;

 private:
  int answer(QDialog& dialog) override {
    if (auto* sign_in = qobject_cast<SignInDialog*>(&dialog)) {
      sign_in->emailEdit()->setText(email);
      sign_in->passwordEdit()->setText(password);
      return signInChoice;
    }
    return dialogReply;
  }
};

// The user's data folder (where the session file lies) for one test.
class MemberDataScope {
 public:
  MemberDataScope() { qputenv("LOCALAPPDATA", dir_.path().toUtf8()); }
  QString sessionFile() const { return dir_.path() + "/Tamrel/winclient/member-session.json"; }

 private:
  QTemporaryDir dir_;
};

// A window past its start-up checks, signed out, whose client goes to fake.
inline std::unique_ptr<MainWindow> memberWindow(SimulatedHost& host, const FakeControl& fake,
                                                ModalPresenter& presenter) {
  auto window = std::make_unique<MainWindow>(host.stateDir(), fake.base(), "ignored.exe", presenter);
  window->findChild<MemberApi*>()->addTrustedCertificates(fake.authority());
  QCoreApplication::processEvents();
  MainWindowTestAccess access(*window);
  if (!access.checksPassed()) {
    qWarning("the simulated host did not pass the start-up checks: %s", qPrintable(access.uiDetail()));
  }
  return window;
}

}  // namespace tamr::testing
