#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "gui/display_language.h"
#include "gui/kernel_bridge.h"
#include "gui/modal_presenter.h"
#include "gui/privacy_consent.h"
#include "gui/startup_checks.h"
#include "gui/tree_flow_widget.h"
#include "gui/win_state_poller.h"

namespace tamr {
namespace {

constexpr char kWindowStyleSheet[] =
    "QMainWindow, QWidget { background: #F4F7F4; color: #1E2A22; font-size: 14px; }\n"
    "QLabel#statusWord { font-size: 34px; font-weight: 800; color: #1E2A22; }\n"
    "QLabel#statusSub { font-size: 13px; color: #5C6B60; }\n"
    "QLabel#traffic { font-size: 12px; color: #5C6B60; }\n"
    "QPushButton.pill { background: #FFFFFF; border: 1px solid #D5DDD7; border-radius: 17px; padding: 6px 16px; }\n"
    "QPushButton.pill:hover { background: #EAF1EB; }\n"
    "QPushButton#connectBtn { background: #2E5E3A; color: #FFFFFF; border: none; border-radius: 26px; "
    "font-size: 18px; font-weight: 700; padding: 16px; }\n"
    "QPushButton#connectBtn:hover { background: #37704A; }\n"
    "QPushButton#connectBtn:disabled { background: #9DB3A4; }\n";

constexpr char kStatusWordStyle[] = "font-size:34px;font-weight:800;color:%1;";

constexpr char kInkColour[] = "#1E2A22";
constexpr char kMutedColour[] = "#5C6B60";
constexpr char kConnectedColour[] = "#2E5E3A";
constexpr char kErrorColour[] = "#B3261E";

constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 680;
// The pill's corner radius in the style sheet. The style draws square
// corners on a button lower than twice its radius, which a Latin label at
// 14px is, while one with Han characters is not: a header of mixed shapes.
constexpr int kPillRadiusPx = 17;

QString trafficNotConfirmedText() { return pickText("Traffic not confirmed", "尚未確認流量"); }
QString signInForQuotaText() { return pickText("Sign in for quota", "登入以查看配額"); }
QString connectText() { return pickText("Connect", "連線"); }
QString disconnectText() { return pickText("Disconnect", "斷開"); }
QString checkingText() { return pickText("Checking…", "檢查中…"); }

// Only the state that tells the user the connection is unconfirmed has a
// Simplified Chinese wording, for readers whose system is set up for it.
QString pickStatusUnknownText(const QString& english, const QString& traditional, const QString& simplified) {
  if (displayLanguage() != 0 && QLocale().script() == QLocale::SimplifiedHanScript) return simplified;
  return pickText(english, traditional);
}

QPushButton* pillButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setProperty("class", "pill");
  button->setMinimumHeight(2 * kPillRadiusPx);
  return button;
}

}  // namespace

MainWindow::MainWindow(const QString& state_dir, const QString& api_base, const QString& /*kernel_path*/,
                       ModalPresenter& presenter, QWidget* parent)
    : QMainWindow(parent), presenter_(presenter), stateDir_(state_dir), apiBase_(api_base) {
  bridge_ = new KernelBridge(this);
  bridge_->setStateDir(stateDir_);
  poller_ = new WinStatePoller(stateDir_, this);
  connect(poller_, &WinStatePoller::updated, this, &MainWindow::onTunnelUpdated);
  connect(poller_, &WinStatePoller::unchanged, this, &MainWindow::onTunnelUnchanged);
  setUpMemberAccount();

  buildUi();
  connect(connectButton_, &QPushButton::clicked, this, &MainWindow::onConnectClicked);
  connect(accountButton_, &QPushButton::clicked, this, &MainWindow::onSignInClicked);
  connect(languageButton_, &QPushButton::clicked, this, &MainWindow::onLangClicked);
  connect(themeButton_, &QPushButton::clicked, this, &MainWindow::onThemeClicked);
  connect(settingsButton_, &QPushButton::clicked, this, &MainWindow::onSettingsClicked);
  setUpUpdateFlow();
  refreshAccountHeader();

  createTrayIcon();

  setStyleSheet(kWindowStyleSheet);
  resize(kWindowWidth, kWindowHeight);
  setWindowTitle("Tamrel");

  setUiState(Initializing, QString());
  // From the event loop, so that the window paints its Initializing state
  // before the checks (and a modal box they may show) hold the thread.
  QTimer::singleShot(0, this, &MainWindow::runStartupChecks);
}

void MainWindow::buildUi() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(24, 18, 24, 24);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout();
  themeButton_ = pillButton("Modern Landscape");
  accountButton_ = pillButton(pickText("Sign in", "登入"));
  languageButton_ = pillButton("EN ⇄ 繁體");
  settingsButton_ = pillButton(pickText("Settings", "設定"));
  header->addWidget(themeButton_);
  header->addStretch();
  header->addWidget(accountButton_);
  header->addWidget(languageButton_);
  header->addWidget(settingsButton_);
  layout->addLayout(header);

  accountBadge_ = new QLabel(signInForQuotaText());
  accountBadge_->setTextFormat(Qt::PlainText);
  accountBadge_->setWordWrap(true);
  accountBadge_->setStyleSheet("color:#5C6B60;");
  layout->addWidget(accountBadge_);

  tree_ = new TreeFlowWidget();
  layout->addWidget(tree_, 1);

  statusWord_ = new QLabel();
  statusWord_->setObjectName("statusWord");
  statusWord_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  layout->addWidget(statusWord_);

  statusSub_ = new QLabel();
  statusSub_->setObjectName("statusSub");
  statusSub_->setTextFormat(Qt::PlainText);
  statusSub_->setAlignment(Qt::AlignCenter);
  statusSub_->setWordWrap(true);
  layout->addWidget(statusSub_);

  traffic_ = new QLabel(trafficNotConfirmedText());
  traffic_->setObjectName("traffic");
  traffic_->setAlignment(Qt::AlignCenter);
  layout->addWidget(traffic_);

  connectButton_ = new QPushButton(connectText());
  connectButton_->setObjectName("connectBtn");
  layout->addWidget(connectButton_);

  updateButton_ = pillButton(pickText("Update available", "有可用更新"));
  updateButton_->hide();
  layout->addWidget(updateButton_);

  layout->addSpacing(8);
  setCentralWidget(central);
}

void MainWindow::setStatusWord(const QString& text, const QString& colour) {
  statusWord_->setText(text);
  statusWord_->setStyleSheet(QString(kStatusWordStyle).arg(colour));
}

void MainWindow::setUiState(int state, const QString& detail) {
  uiState_ = state;
  uiDetail_ = detail;

  if (tree_->state() != state) {
    tree_->setState(state);
    tree_->updateAnimation();
  }
  // The glow grows from the root again on the next connection.
  if (state != Connected) tree_->resetAnimationTime();
  tree_->update();

  refreshAccountHeader();

  // The traffic line is only ever true of a connection the service confirmed.
  if (state != Connected) traffic_->setText(trafficNotConfirmedText());
  showStateRow(state, detail);

  // During an update only Disconnect stays possible, and nothing once the
  // program is on its way out.
  const bool update_blocks = updateBusy_ && state != Connected && state != StatusUnknown;
  if (exitPending_ || quitAllowed_ || update_blocks) connectButton_->setEnabled(false);
  refreshUpdateButton();
}

void MainWindow::showStateRow(int state, const QString& detail) {
  const auto row = [this](const QString& word, const char* colour, const QString& subtitle,
                          const QString& button_text, bool enabled) {
    setStatusWord(word, colour);
    statusSub_->setText(subtitle);
    connectButton_->setText(button_text);
    connectButton_->setEnabled(enabled);
  };
  switch (state) {
    case Initializing:
      row(pickText("Initializing…", "初始化中…"), kMutedColour,
          pickText("Checking components and background service…", "正在檢查組件與後台服務…"), checkingText(), false);
      break;
    case Welcome:
      row(pickText("Welcome", "歡迎"), kInkColour,
          pickText("Review and accept the Privacy Policy to continue.", "請閱覽並接受隱私政策後繼續。"),
          pickText("Review Privacy Policy", "閱覽隱私政策"), true);
      break;
    case ReadySignedOut:
      row(pickText("Ready", "就緒"), kInkColour, signInForQuotaText(), connectText(), true);
      break;
    case ReadySignedIn:
      row(pickText("Ready", "就緒"), kInkColour, detail, connectText(), !checkingSession_);
      break;
    case CheckingSession:
      row(pickText("Checking session…", "正在確認會話…"), kMutedColour,
          pickText("Confirming your account before connecting.", "正在連線前確認您的帳戶。"), checkingText(), false);
      break;
    case Connecting:
      row(pickText("Connecting…", "連線中…"), kMutedColour, detail, connectText(), false);
      break;
    case Connected:
      row(pickText("Connected", "已連線"), kConnectedColour, detail, disconnectText(), true);
      break;
    case StatusUnknown:
      row(pickStatusUnknownText("Connection status unknown", "連線狀態未知", "连接状态未知"), kMutedColour,
          detail.isEmpty() ? pickStatusUnknownText(
                                 "The background service has not confirmed the connection. You can disconnect.",
                                 "後台服務未確認連線。你可以中斷連線。", "后台服务未确认连接。你可以断开连接。")
                           : detail,
          pickStatusUnknownText("Disconnect", "斷開", "断开"), true);
      break;
    case Disconnecting:
      // The button keeps the text of the state it left.
      row(pickText("Disconnecting…", "斷線中…"), kMutedColour, detail, connectButton_->text(), false);
      break;
    case Error:
      row(pickText("Error", "錯誤"), kErrorColour, detail,
          checksPassed_ ? connectText() : pickText("Retry checks", "重新檢查"), true);
      break;
    default:
      break;
  }
}

void MainWindow::refreshAccountHeader() {
  accountButton_->setEnabled(!updateBusy_ && !exitPending_ && !quitAllowed_ && !signingIn_ && !checkingSession_ &&
                             uiState_ != CheckingSession);
  if (!session_.token.isEmpty()) {
    accountButton_->setText(pickText("Account", "帳戶"));
    if (sessionVerified_) {
      accountBadge_->setText(session_.nickname.isEmpty() ? pickText("Verified member", "已驗證會員")
                                                         : session_.nickname);
    } else if (checkingSession_) {
      accountBadge_->setText(pickText("Checking your session…", "正在確認您的會話…"));
    } else if (sessionRejection_ != 0) {
      accountBadge_->setText(pickText("Sign in again to use this account", "請重新登入以使用此帳戶"));
    } else {
      accountBadge_->setText(pickText("Saved session not verified", "尚未驗證已儲存的會話"));
    }
  } else {
    accountButton_->setText(signingIn_ ? pickText("Signing in…", "登入中…") : pickText("Sign in", "登入"));
    accountBadge_->setText(signInForQuotaText());
  }
  languageButton_->setText("EN ⇄ 繁體");
}

void MainWindow::runStartupChecks() {
  if (exitPending_ || quitAllowed_) return;
  checksPassed_ = false;
  poller_->stop();
  setUiState(Initializing, QString());

  const auto fail = [this](const QString& code, const QString& message) {
    setUiState(Error, message);
    showError(code, message);
  };

  if (!QFileInfo(helperProgramPath()).isFile()) {
    fail("init", pickText("Tamrel components are missing. Please reinstall Tamrel.", "Tamrel 組件缺失，請重新安裝 Tamrel。"));
    return;
  }
  if (const std::optional<QString> probe_error = stateDirectoryProbeError(stateDir_)) {
    fail("init", pickText("State directory is not writable: ", "狀態目錄不可寫：") + *probe_error);
    return;
  }
  QString message;
  if (!queryServiceRunning(kServiceName, &message)) {
    fail("service", message);
    return;
  }
  if (!checkWintunLibrary(message)) {
    fail("driver", message);
    return;
  }
  if (!privacyAccepted()) {
    setUiState(Welcome, QString());
    // Declined, or the helper run failed and has shown its own box: the
    // window stays in Welcome and the button offers the policy again.
    if (!showPrivacyDialog()) return;
    if (exitPending_ || quitAllowed_) return;
    if (!privacyAccepted()) {
      fail("privacy", pickText("Privacy acceptance could not be verified.", "無法驗證隱私政策確認狀態。"));
      return;
    }
  }

  refreshTunnelState();
  const TunnelState st = poller_->lastState();
  if (st.status == TunnelFileUntrusted) {
    fail("telemetry", unverifiedServiceStatusText());
    return;
  }
  poller_->start();
  checksPassed_ = true;
  setUiState(session_.token.isEmpty() ? ReadySignedOut : ReadySignedIn, QString());
  // A running or pending tunnel replaces Ready at once.
  onTunnelUpdated(st);
  startUpdateCheck();
}

bool MainWindow::privacyAccepted() const { return tamr::privacyAccepted(stateDir_); }

bool MainWindow::showPrivacyDialog() {
  const std::unique_ptr<QDialog> dialog = buildPrivacyDialog(this);
  if (presenter_.exec(*dialog) != QDialog::Accepted) return false;
  if (const std::optional<QString> failure = recordPrivacyAcceptance(stateDir_, helperProgramPath())) {
    showError("privacy-save", *failure);
    return false;
  }
  return true;
}

void MainWindow::onConnectClicked() {
  if (exitPending_ || quitAllowed_) return;
  if (!checksPassed_) {
    if (uiState_ == Error || uiState_ == Welcome) runStartupChecks();
    return;
  }
  if (uiState_ == Connected || uiState_ == StatusUnknown) {
    beginDisconnect();
    return;
  }
  if (uiState_ != ReadySignedOut && uiState_ != ReadySignedIn && uiState_ != Error) return;
  if (updateBusy_ || checkingSession_) return;
  if (!recheckBeforeConnect()) return;
  checkSessionForConnect();
}

bool MainWindow::recheckBeforeConnect() {
  if (!checksPassed_) return false;
  if (!privacyAccepted()) {
    checksPassed_ = false;
    poller_->stop();
    setUiState(Welcome, QString());
    return false;
  }
  const TunnelState st = poller_->readTunnelState();
  onTunnelUpdated(st);
  if (st.status == TunnelFileUntrusted) {
    // A window that shows a tunnel keeps showing it; the poller decides.
    if (uiState_ == Connected || uiState_ == StatusUnknown) return false;
    checksPassed_ = false;
    poller_->stop();
    setUiState(Error, unverifiedServiceStatusText());
    return false;
  }
  // The read may have moved the window, for example to Connected.
  if (uiState_ != ReadySignedOut && uiState_ != ReadySignedIn && uiState_ != Error) return false;
  QString message;
  if (!queryServiceRunning(kServiceName, &message) || !checkWintunLibrary(message)) {
    checksPassed_ = false;
    poller_->stop();
    setUiState(Error, message);
    return false;
  }
  return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (installerLaunched_ || quitAllowed_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  // Closing never ends the program: it lives on in the tray. Without a
  // notification area nothing could bring a hidden window back, so there
  // closing is the way out.
  if (!systemTrayAvailable_()) {
    quitNow();
    return;
  }
  hide();
}

void MainWindow::createTrayIcon() {
  if (tray_ != nullptr) return;
  tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  tray_->setToolTip("Tamrel");
  // Built once, in the language of the start (always English), and kept so.
  auto* menu = new QMenu(this);
  menu->addAction(pickText("Show main window", "顯示主視窗"), this, &MainWindow::showFromTray);
  menu->addSeparator();
  menu->addAction(pickText("Exit", "退出"), this, &MainWindow::requestExit);
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
  // Without a notification area the icon stays a plain object: showing it
  // is then a no-op, and nothing here depends on it being seen.
  tray_->show();
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) showFromTray();
}

void MainWindow::showFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::onLangClicked() {
  toggleDisplayLanguage();
  refreshAccountHeader();
  setUiState(uiState_, uiDetail_);
}

void MainWindow::onThemeClicked() {}

void MainWindow::onSettingsClicked() {
  presenter_.information(this, pickText("Settings", "設定"),
                         pickText("Privacy policy version: ", "隱私政策版本：") + kPolicyVersion);
}

void MainWindow::showError(const QString& code, const QString& message) {
  statusSub_->setText(message);
  presenter_.warning(this, pickText("Tamrel error", "Tamrel 錯誤"), QString("[%1]\n%2").arg(code, message));
}

void MainWindow::quitNow() {
  exitPending_ = false;
  quitAllowed_ = true;
  tray_->hide();
  QCoreApplication::quit();
}

}  // namespace tamr
