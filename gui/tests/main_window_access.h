// Test support: the main window's flags that other parts of the program set
// (the exit and update gates, the sign-in and session check) and the widgets
// the window does not name, reached through the friend the window declares.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <vector>

#include "gui/main_window.h"
#include "gui/tree_flow_widget.h"

namespace tamr {

struct MainWindowTestAccess {
  explicit MainWindowTestAccess(MainWindow& window) : w(window) {}

  int uiState() const { return w.uiState_; }
  QString uiDetail() const { return w.uiDetail_; }
  bool& checksPassed() { return w.checksPassed_; }
  bool& exitPending() { return w.exitPending_; }
  bool& quitAllowed() { return w.quitAllowed_; }
  bool& updateBusy() { return w.updateBusy_; }
  bool& signingIn() { return w.signingIn_; }
  bool& checkingSession() { return w.checkingSession_; }
  bool& sessionVerified() { return w.sessionVerified_; }
  int& sessionRejection() { return w.sessionRejection_; }
  MemberSession& session() { return w.session_; }

  QLabel* statusWord() const { return w.statusWord_; }
  QLabel* subtitle() const { return w.statusSub_; }
  QLabel* traffic() const { return w.traffic_; }
  QLabel* accountBadge() const { return w.accountBadge_; }
  QPushButton* mainButton() const { return w.connectButton_; }
  QPushButton* accountButton() const { return w.accountButton_; }
  QPushButton* languageButton() const { return w.languageButton_; }
  QPushButton* settingsButton() const { return w.settingsButton_; }
  QPushButton* themeButton() const { return w.themeButton_; }
  QPushButton* updateButton() const { return w.updateButton_; }
  TreeFlowWidget* tree() const { return w.tree_; }
  QSystemTrayIcon* tray() const { return w.tray_; }
  void setSystemTrayAvailable(bool (*available)()) { w.systemTrayAvailable_ = available; }

  // The tunnel gates' state and the hooks their owners fill in.
  struct ArmedWait {
    std::chrono::milliseconds wait;
    Qt::TimerType type;
    std::function<void()> expired;
  };
  bool& restoreUnconfirmed() { return w.restoreUnconfirmed_; }
  QString& pendingDisconnectId() { return w.pendingDisconnectId_; }
  int& connectWait() { return w.connectWait_; }
  WinStatePoller* poller() const { return w.poller_; }
  KernelBridge* bridge() const { return w.bridge_; }
  // From here on each wait the window arms lands in waits instead of a timer.
  void holdWaits(std::vector<ArmedWait>& waits) {
    w.armWait_ = [&waits](std::chrono::milliseconds wait, Qt::TimerType type, std::function<void()> expired) {
      waits.push_back({wait, type, std::move(expired)});
    };
  }
  void setInstallLocationStatus(int status) {
    w.installLocationStatus_ = [status] { return status; };
  }

  MainWindow& w;
};

}  // namespace tamr
