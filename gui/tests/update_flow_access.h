// Test support: the update flow's state in the main window and the seams
// it offers tests (shorter time limits, the gate's answer, a hold on the
// verification's worker), through the friend the window declares.
#pragma once

#include <QJsonObject>
#include <functional>

#include "gui/main_window.h"

namespace tamr {

struct UpdateFlowTestAccess {
  explicit UpdateFlowTestAccess(MainWindow& window) : w(window) {}

  UpdateTimeLimits& limits() { return w.updateLimits_; }
  std::function<bool()>& gate() { return w.updateGate_; }
  std::function<void()>& verificationDone() { return w.verificationDone_; }
  QJsonObject& offerData() { return w.offerData_; }
  bool updateCheckStarted() const { return w.updateCheckStarted_; }
  bool updateCheckFailed() const { return w.updateCheckFailed_; }
  bool migrationRequired() const { return w.migrationRequired_; }
  bool installerLaunched() const { return w.installerLaunched_; }
  void applyUpdateCheck(bool report, const QJsonObject& data, const QString& error) {
    w.applyUpdateCheck(report, data, error);
  }

  MainWindow& w;
};

}  // namespace tamr
