// The front end's only window and the owner of all its other objects: one
// display state at a time through a status word, a subtitle, a traffic
// line, the tree figure and one main button; the header offers the
// account, the language, settings and the theme; the tray keeps the
// program reachable while the window is hidden.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "gui/member_session.h"
#include "gui/tunnel_state.h"
#include "gui/ui_state.h"
#include "gui/update_helper.h"

class QLabel;
class QPushButton;

namespace tamr {

class KernelBridge;
class LockedUpdateArtifact;
class MemberApi;
class ModalPresenter;
class TreeFlowWidget;
class WinStatePoller;
// Defined by the tests alone: it sets the flags that other parts of the
// program own and reads the widgets the window does not name.
struct MainWindowTestAccess;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // presenter shows every box and dialog (the system's unless a test puts
  // in its own); kernel_path is accepted and not used.
  MainWindow(const QString& state_dir, const QString& api_base, const QString& kernel_path,
             ModalPresenter& presenter, QWidget* parent = nullptr);

  void setUiState(int state, const QString& detail);
  void refreshAccountHeader();
  void runStartupChecks();
  bool privacyAccepted() const;
  bool showPrivacyDialog();
  void showError(const QString& code, const QString& message);
  void createTrayIcon();
  void quitNow();

 public slots:
  void onConnectClicked();
  void onSignInClicked();
  void onAuthSucceeded(const tamr::MemberSession& session);
  void onAuthFailed(const QString& message);
  void onLangClicked();
  void onThemeClicked();
  void onSettingsClicked();
  void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend struct MainWindowTestAccess;

  void buildUi();
  void setStatusWord(const QString& text, const QString& colour);
  // The status word, subtitle and main button of one display state.
  void showStateRow(int state, const QString& detail);
  bool recheckBeforeConnect();
  void showFromTray();

  ModalPresenter& presenter_;
  QString stateDir_;
  QString apiBase_;

  bool updateBusy_ = false;
  bool installerLaunched_ = false;
  bool exitPending_ = false;
  bool quitAllowed_ = false;

  MemberSession session_;
  bool signingIn_ = false;
  bool checkingSession_ = false;
  bool checksPassed_ = false;
  bool sessionVerified_ = false;
  int sessionRejection_ = 0;

  int uiState_ = Initializing;
  QString uiDetail_;

  TreeFlowWidget* tree_ = nullptr;
  QLabel* accountBadge_ = nullptr;
  QLabel* statusWord_ = nullptr;
  QLabel* statusSub_ = nullptr;
  QLabel* traffic_ = nullptr;
  QPushButton* connectButton_ = nullptr;
  QPushButton* accountButton_ = nullptr;
  QPushButton* languageButton_ = nullptr;
  QPushButton* themeButton_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  // Whether the desktop has a notification area to keep the program in.
  bool (*systemTrayAvailable_)() = &QSystemTrayIcon::isSystemTrayAvailable;

  // The tunnel: asking the service to connect and disconnect, following its
  // state, and the gates that keep the program open (and updates waiting)
  // until the service confirms that the network is back.
 public:
  void sendConnectRequest();
  void beginDisconnect();
  void requestExit();
  bool networkRestoredForUpdate();
  void refreshTunnelState();

 public slots:
  void onTunnelUpdated(const tamr::TunnelState& st);
  // Every poll that changed none of the state's fields.
  void onTunnelUnchanged(const tamr::TunnelState& st);

 private:
  bool receiptMatches(const TunnelState& st) const;
  bool noRequestPending(const TunnelState& st) const;
  void beginConnectWait(int mode);
  void deferExit(const QString& text);
  // The display that follows a tunnel state outside the wait for a receipt.
  void followTunnel(const TunnelState& st);
  void applyTunnelClass(int tunnel_class, const TunnelState& st, bool ready_allowed);
  void showConnectProgress();
  void showTunnelUnknown(const TunnelState& st);
  void showTunnelLive(const TunnelState& st);
  void showReady();

  KernelBridge* bridge_ = nullptr;
  WinStatePoller* poller_ = nullptr;
  bool restoreUnconfirmed_ = false;
  QString pendingDisconnectId_;
  int connectWait_ = 0;
  quint64 waitGeneration_ = 0;
  // Arms the one-shot connect and disconnect waits; tests keep the callback
  // and decide themselves when a wait is over.
  std::function<void(std::chrono::milliseconds, Qt::TimerType, std::function<void()>)> armWait_ =
      [this](std::chrono::milliseconds wait, Qt::TimerType type, std::function<void()> expired) {
        QTimer::singleShot(wait, type, this, std::move(expired));
      };
  // Whether the program runs from its standard install location (1); no
  // until the update flow puts in its answer.
  std::function<int()> installLocationStatus_ = [] { return 0; };

  // The member account: the member API client, the saved session and its
  // checks, sign-in and sign-out, and the account view.
 public:
  bool signOut(bool revoke_on_server);
  bool applySessionCheck(const MemberSession& checked, const AccountReadResult& result);
  void showAccount();

 private:
  void setUpMemberAccount();
  // The member part of a connect: the session check before the request.
  void checkSessionForConnect();
  void sessionCheckForConnect(const MemberSession& checked, const AccountReadResult& result);
  void showLogoutUnconfirmed();

  MemberApi* memberApi_ = nullptr;

  // The update flow: the helper's check and stage runs, the update button
  // and its boxes, and the verification and elevated launch of the staged
  // installer.
 public:
  void startUpdateCheck();
  void offerUpdate();
  void beginUpdateStage();
  void refreshUpdateButton();
  void showUpdateMessage(const QString& text);
  void launchStagedUpdate(const QJsonObject& data);

 private:
  friend struct UpdateFlowTestAccess;
  void setUpUpdateFlow();
  void applyUpdateCheck(bool report, const QJsonObject& data, const QString& error);
  void applyUpdateStage(const QString& build, const QJsonObject& data, const QString& error);
  void startElevatedInstaller(const std::shared_ptr<LockedUpdateArtifact>& artifact,
                              const std::shared_ptr<bool>& pending);

  QJsonObject offerData_;
  bool updateCheckStarted_ = false;
  bool updateCheckFailed_ = false;
  bool migrationRequired_ = false;
  UpdateTimeLimits updateLimits_;
  // The gate before staging and launching; tests that are not about the
  // tunnel put in its answer.
  std::function<bool()> updateGate_ = [this] { return networkRestoredForUpdate(); };
  // Runs on the verification's worker thread after the checks, before the
  // result goes back; tests hold the worker there.
  std::function<void()> verificationDone_;
};

}  // namespace tamr
