// The window's side of the conversation with the background service: what
// each tunnel state means for the display, the waits for a connect to come
// up and for a disconnect to be answered, and the gates that keep the
// program open, and updates from starting, until the service has said
// "restored" for this window's own last disconnect request.
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include "gui/display_language.h"
#include "gui/front_end_options.h"
#include "gui/host_path.h"
#include "gui/kernel_bridge.h"
#include "gui/main_window.h"
#include "gui/member_api.h"
#include "gui/modal_presenter.h"
#include "gui/startup_checks.h"
#include "gui/win_state_poller.h"
#include "platform/drive_paths.h"

namespace tamr {
namespace {

// How long a written connect request may take to show a live tunnel, and a
// disconnect request to be answered, before the window stops trusting what
// it shows.
constexpr std::chrono::milliseconds kConnectWait{540000};
constexpr std::chrono::milliseconds kDisconnectWait{130000};

constexpr char kOutcomeRestored[] = "restored";
constexpr char kOutcomeRecoveryFailed[] = "recovery_failed";

// connectWait_: nothing pending, a request written, the connect seen in
// progress, the wait expired.
constexpr int kConnectIdle = 0;
constexpr int kConnectInProgress = 2;

QString restorationUnconfirmedText() {
  return pickText("Network restoration has not been confirmed. Tamrel is staying open.",
                  "尚未確認網路已還原，Tamrel 將保持開啟。");
}
QString exitAfterRestorationText() {
  return pickText("Tamrel will exit after the background service confirms network restoration.",
                  "Tamrel 將在後台服務確認網路已還原後退出。");
}
QString restoreFailedStayingOpenText() {
  return pickText("The service could not restore the network. Tamrel is staying open.",
                  "後台服務未能還原網路，Tamrel 將保持開啟。");
}
QString restoreFailedNoUpdateText() {
  return pickText("The service could not restore the network. The update cannot proceed.",
                  "後台服務未能還原網路，無法繼續更新。");
}
QString noVirtualIpText() {
  return pickText("The node has not reported a valid virtual IP. You can disconnect.",
                  "節點未回報有效的虛擬 IP。你可以中斷連線。");
}
QString disconnectUnconfirmedText() {
  return pickText("The background service has not confirmed the disconnect. You can try again.",
                  "後台服務尚未確認中斷。你可以再試一次。");
}
QString disconnectNotSentText() {
  return pickText("Could not send the disconnect request. The service has not confirmed a disconnect.",
                  "無法送出中斷請求。後台服務尚未確認中斷。");
}
QString serviceUnreachableText() {
  return pickText(
      "The background service could not be reached to confirm network restoration. Tamrel is staying open.",
      "無法聯絡後台服務以確認網路已還原，Tamrel 將保持開啟。");
}
QString updateInProgressText() {
  return pickText("An update is being prepared. Wait for it to finish before exiting.",
                  "正在準備更新，請等待作業結束後再退出。");
}
QString connectNotSentText() {
  return pickText("Could not send the connection request to the background service.", "無法向後台服務送出連線請求。");
}

// A request file, or a link of that name even when it leads nowhere.
bool requestFilePresent(const QString& state_dir) {
  const QFileInfo request(hostPath(state_dir + "/" + kRequestFileName));
  return request.exists() || request.isSymLink();
}

// The state directory as the system finally names it, links resolved, in
// the '/' form; empty when it does not exist.
QString canonicalStateDir(const QString& state_dir) {
  const QString canonical = QFileInfo(hostPath(state_dir)).canonicalFilePath();
  if (canonical.isEmpty()) return QString();
  const std::optional<std::u16string> windows = tamrel::platform::WindowsPathOf(canonical.toStdString());
  QString path = windows ? QString::fromStdU16String(*windows) : canonical;
  return path.replace('\\', '/');
}

}  // namespace

bool MainWindow::receiptMatches(const TunnelState& st) const {
  return !pendingDisconnectId_.isEmpty() && st.request_id == pendingDisconnectId_ && st.completed_at.isValid();
}

bool MainWindow::noRequestPending(const TunnelState& st) const {
  if (!st.isStopped() || requestFilePresent(stateDir_)) return false;
  // The service works on a request under its claimed name; such a copy is
  // a request still being handled, whatever attributes it carries.
  const QStringList claimed = QDir(hostPath(stateDir_))
                                  .entryList({QString(kRequestFileName) + ".claimed*"}, QDir::Files | QDir::Hidden | QDir::System);
  return claimed.isEmpty();
}

void MainWindow::refreshTunnelState() { onTunnelUpdated(poller_->readTunnelState()); }

void MainWindow::onTunnelUpdated(const TunnelState& st) {
  if (!st.isStopped()) restoreUnconfirmed_ = true;

  if (receiptMatches(st)) {
    bool confirmed = false;
    if (st.outcome == kOutcomeRestored && noRequestPending(st)) {
      restoreUnconfirmed_ = false;
      connectWait_ = kConnectIdle;
      if (exitPending_) {
        quitNow();
        return;
      }
      confirmed = true;
    } else if (exitPending_ && st.outcome == kOutcomeRecoveryFailed) {
      setUiState(Error, restoreFailedStayingOpenText());
      deferExit(restoreFailedStayingOpenText());
      return;
    }
    if (!checksPassed_) return;
    if (uiState_ != StatusUnknown && uiState_ != Disconnecting) {
      followTunnel(st);
      return;
    }
    if (st.outcome == kOutcomeRecoveryFailed) {
      setUiState(Error, restoreFailedNoUpdateText());
    } else if (confirmed) {
      showReady();
    }
    // Any other receipt leaves the window waiting for the one it asked for.
    return;
  }

  if (!checksPassed_ || uiState_ == Disconnecting) return;
  if (uiState_ == StatusUnknown) {
    // An unanswered disconnect keeps the display unknown until its receipt.
    if (!pendingDisconnectId_.isEmpty()) return;
    applyTunnelClass(st.classifyTunnelState(connectWait_), st, true);
    return;
  }
  followTunnel(st);
}

// A claimed request that disappears changes no field the poller watches,
// so while an exit or the display waits on this window's "restored" receipt
// each quiet tick looks again whether nothing is left to handle.
void MainWindow::onTunnelUnchanged(const TunnelState& st) {
  const bool waiting = exitPending_ || uiState_ == Disconnecting || uiState_ == StatusUnknown;
  if (waiting && !quitAllowed_ && receiptMatches(st) && st.outcome == kOutcomeRestored && st.isStopped()) {
    onTunnelUpdated(st);
  }
}

void MainWindow::followTunnel(const TunnelState& st) {
  const bool following = uiState_ == Connecting || uiState_ == Connected || uiState_ == Recovering;
  const int tunnel_class = st.classifyTunnelState(connectWait_);
  // A tunnel the window does not follow is unknown only once it runs.
  if (tunnel_class == TunnelUnknown && !following && st.state != "running") return;
  applyTunnelClass(tunnel_class, st, following);
}

void MainWindow::applyTunnelClass(int tunnel_class, const TunnelState& st, bool ready_allowed) {
  switch (tunnel_class) {
    case TunnelInProgress:
      showConnectProgress();
      break;
    case TunnelUnknown:
      showTunnelUnknown(st);
      break;
    case TunnelLive:
      showTunnelLive(st);
      break;
    case TunnelError:
      connectWait_ = kConnectIdle;
      setUiState(Error, st.reason);
      break;
    case TunnelStopped:
      connectWait_ = kConnectIdle;
      if (ready_allowed) showReady();
      break;
    default:
      break;
  }
}

void MainWindow::showConnectProgress() {
  if (connectWait_ == kConnectIdle) {
    beginConnectWait(kConnectInProgress);
    return;
  }
  connectWait_ = kConnectInProgress;
  setUiState(Connecting, QString());
}

void MainWindow::showTunnelUnknown(const TunnelState& st) {
  const bool running_without_address = !st.stale && st.state == "running" && st.session_id != 0 &&
                                       st.virtual_ip.isEmpty();
  setUiState(StatusUnknown, running_without_address ? noVirtualIpText() : QString());
}

void MainWindow::showTunnelLive(const TunnelState& st) {
  connectWait_ = kConnectIdle;
  QString detail = "VIP " + st.virtual_ip;
  if (const QString label = transportLabel(st); !label.isEmpty()) detail += "  ·  " + label;
  setUiState(Connected, detail);
  traffic_->setText(QString("↓ %1 B    ↑ %2 B").arg(st.bytes_in).arg(st.bytes_out));
}

void MainWindow::showReady() { setUiState(session_.token.isEmpty() ? ReadySignedOut : ReadySignedIn, QString()); }

void MainWindow::sendConnectRequest() {
  if (exitPending_ || quitAllowed_ || updateBusy_ || !sessionVerified_ || !memberApi_->sameApiOrigin(session_)) return;
  if (!bridge_->requestConnect(apiBase_, session_.token)) {
    setUiState(Error, connectNotSentText());
    return;
  }
  restoreUnconfirmed_ = true;
  pendingDisconnectId_.clear();
  beginConnectWait(kConnectWaitRequested);
}

void MainWindow::beginConnectWait(int mode) {
  connectWait_ = mode;
  setUiState(Connecting, QString());
  const quint64 generation = ++waitGeneration_;
  armWait_(kConnectWait, Qt::PreciseTimer, [this, generation] {
    if (generation != waitGeneration_ || (connectWait_ != kConnectWaitRequested && connectWait_ != kConnectInProgress)) {
      return;
    }
    const TunnelState st = poller_->readTunnelState();
    connectWait_ = kConnectWaitExpired;
    onTunnelUpdated(st);
  });
}

void MainWindow::beginDisconnect() {
  if (quitAllowed_ || installerLaunched_ || uiState_ == Disconnecting) return;
  if (exitPending_) {
    if (!queryServiceRunning(kServiceName)) {
      deferExit(serviceUnreachableText());
      return;
    }
  } else if (!checksPassed_ || uiState_ == Recovering || uiState_ == CheckingSession || uiState_ == Connecting) {
    return;
  }

  pendingDisconnectId_.clear();
  if (!bridge_->requestDisconnect()) {
    if (exitPending_) {
      deferExit(disconnectNotSentText() + "\n" + restorationUnconfirmedText());
    } else {
      showError("disconnect", disconnectNotSentText());
    }
    return;
  }
  pendingDisconnectId_ = bridge_->lastDisconnectRequestId();
  const quint64 generation = ++waitGeneration_;
  setUiState(Disconnecting, exitPending_ ? exitAfterRestorationText() : QString());
  if (exitPending_ && !checksPassed_) poller_->start();
  armWait_(kDisconnectWait, Qt::CoarseTimer, [this, generation] {
    if (uiState_ != Disconnecting || generation != waitGeneration_) return;
    setUiState(StatusUnknown, disconnectUnconfirmedText());
    if (exitPending_) deferExit(restorationUnconfirmedText());
  });
}

void MainWindow::requestExit() {
  if (installerLaunched_ || quitAllowed_ || exitPending_) return;
  if (updateBusy_) {
    deferExit(updateInProgressText());
    return;
  }

  const int shown_before = uiState_;
  const TunnelState st = poller_->readTunnelState();
  onTunnelUpdated(st);
  const int shown = uiState_;

  const auto wait_for_receipt = [this] {
    exitPending_ = true;
    setUiState(Disconnecting, exitAfterRestorationText());
    if (!checksPassed_) poller_->start();
  };
  // Nothing confirmed that the network is back: ask for (or keep waiting
  // for) a disconnect, unless one was asked for and is no longer awaited.
  const auto ask_or_wait = [&] {
    if (shown == Disconnecting) {
      if (!pendingDisconnectId_.isEmpty()) {
        wait_for_receipt();
      } else {
        deferExit(restorationUnconfirmedText());
      }
    } else if (!pendingDisconnectId_.isEmpty()) {
      deferExit(restorationUnconfirmedText());
    } else {
      exitPending_ = true;
      beginDisconnect();
    }
  };
  // The receipt has been seen but something still runs: a fresh disconnect
  // unless one is already on its way.
  const auto disconnect_again = [&] {
    if (shown != Disconnecting) {
      exitPending_ = true;
      beginDisconnect();
    } else {
      ask_or_wait();
    }
  };
  // Nothing pending: quit when this run never touched the network, or the
  // last thing it asked for was answered.
  const auto quit_if_untouched = [&] {
    const bool tunnel_shown = shown == Connecting || shown == Connected || shown == StatusUnknown ||
                              shown == Disconnecting || shown == Recovering;
    if (restoreUnconfirmed_ || tunnel_shown) {
      ask_or_wait();
    } else if (pendingDisconnectId_.isEmpty()) {
      quitNow();
    } else {
      deferExit(restorationUnconfirmedText());
    }
  };

  if (st.status == TunnelFileUntrusted) {
    ask_or_wait();
  } else if (receiptMatches(st)) {
    if (shown_before == Disconnecting && st.outcome == kOutcomeRecoveryFailed) {
      deferExit(restoreFailedStayingOpenText());
    } else if (st.outcome == kOutcomeRestored) {
      if (noRequestPending(st)) {
        quitNow();
      } else {
        disconnect_again();
      }
    } else if (noRequestPending(st)) {
      quit_if_untouched();
    } else {
      disconnect_again();
    }
  } else if (noRequestPending(st)) {
    quit_if_untouched();
  } else {
    ask_or_wait();
  }
}

void MainWindow::deferExit(const QString& text) {
  const bool was_pending = exitPending_;
  exitPending_ = false;
  if (was_pending && !checksPassed_) poller_->stop();
  setUiState(uiState_, uiDetail_);
  showFromTray();
  presenter_.openWarning(this, pickText("Tamrel exit deferred", "Tamrel 暫緩退出"), text);
}

bool MainWindow::networkRestoredForUpdate() {
  if (!checksPassed_ || installLocationStatus_() != 1 || pendingDisconnectId_.isEmpty()) return false;
  if (canonicalStateDir(stateDir_).compare(kDefaultStateDir, Qt::CaseInsensitive) != 0) return false;
  if (signingIn_ || checkingSession_ || !queryServiceRunning(kServiceName)) return false;

  const TunnelState st = poller_->readTunnelState();
  onTunnelUpdated(st);
  return (uiState_ == ReadySignedOut || uiState_ == ReadySignedIn) && !requestFilePresent(stateDir_) &&
         st.isStopped() && st.request_id == pendingDisconnectId_ && st.completed_at.isValid() &&
         st.outcome == kOutcomeRestored;
}

}  // namespace tamr
