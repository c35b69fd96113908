// The main window's update flow: one check per run through the helper, the
// update button that offers the result, the gate before staging, and the
// staged installer's verification off the GUI thread and elevated launch.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <future>
#include <memory>
#include <string>

#include "gui/install_location.h"
#include "gui/main_window.h"
#include "gui/modal_presenter.h"
#include "gui/staged_installer.h"
#include "gui/update_helper.h"
#include "gui/update_texts.h"
#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/sysinfoapi.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

// A box that does not block the event loop and deletes itself when closed.
QMessageBox* openBox(QWidget* parent, QMessageBox::Icon icon, const QString& object_name, const QString& title,
                     const QString& text) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(object_name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(icon);
  box->setWindowTitle(title);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  return box;
}

// A check reply is either an offer of a 13-digit build or the plain
// no-update answer; anything between is not trusted.
bool acceptableCheckReply(const QJsonObject& data) {
  const QJsonValue available = data.value("available");
  const QJsonValue force = data.value("force");
  const QJsonValue build = data.value("build_id");
  if (!available.isBool() || !force.isBool() || !build.isString()) return false;
  if (available.toBool()) return isThirteenDigitBuild(build.toString());
  return build.toString().isEmpty() && !force.toBool();
}

}  // namespace

void MainWindow::setUpUpdateFlow() {
  installLocationStatus_ = [] { return installLocationStatus(); };
  migrationRequired_ = installLocationStatus() == InstallLocationElsewhere;
  connect(updateButton_, &QPushButton::clicked, this, &MainWindow::offerUpdate);
  refreshUpdateButton();
}

void MainWindow::startUpdateCheck() {
  const int status = installLocationStatus();
  migrationRequired_ = status == InstallLocationElsewhere;
  if (!checksPassed_ || exitPending_ || quitAllowed_ || updateCheckStarted_ || status != InstallLocationStandard) {
    refreshUpdateButton();
    return;
  }
  const bool report = updateCheckFailed_;
  updateCheckStarted_ = true;
  updateCheckFailed_ = false;
  refreshUpdateButton();
  runUpdateHelper(this, {"qt-update-check"}, updateLimits_.checkMs,
                  [this, report](const QJsonObject& data, const QString& error) {
                    applyUpdateCheck(report, data, error);
                  });
}

void MainWindow::applyUpdateCheck(bool report, const QJsonObject& data, const QString& error) {
  if (!error.isEmpty() || !acceptableCheckReply(data)) {
    updateCheckStarted_ = false;
    updateCheckFailed_ = true;
    refreshUpdateButton();
    if (report) showUpdateMessage(error.isEmpty() ? updateUnverifiedText() : error);
    return;
  }
  if (data.value("available").toBool()) {
    offerData_ = data;
    refreshUpdateButton();
    if (isVisible() && !isMinimized() && QApplication::activeModalWidget() == nullptr) offerUpdate();
    return;
  }
  if (report) presenter_.information(this, updateTitle(), noUpdateText());
}

void MainWindow::offerUpdate() {
  if (updateBusy_ || exitPending_ || quitAllowed_) return;
  const int status = installLocationStatus();
  migrationRequired_ = status == InstallLocationElsewhere;
  if (status != InstallLocationStandard) {
    refreshUpdateButton();
    if (migrationRequired_) presenter_.information(this, migrationTitle(), migrationText());
    return;
  }
  if (offerData_.isEmpty()) {
    startUpdateCheck();
    return;
  }
  QMessageBox* box =
      openBox(this, QMessageBox::Information, "updateOfferBox", updateTitle(),
              updateOfferText(offerData_.value("force").toBool(false), offerData_.value("build_id").toString()));
  QPushButton* install = box->addButton(installNowText(), QMessageBox::AcceptRole);
  QPushButton* later = box->addButton(laterText(), QMessageBox::RejectRole);
  box->setDefaultButton(later);
  box->setEscapeButton(later);
  connect(box, &QMessageBox::finished, this, [this, box, install] {
    if (box->clickedButton() == install) QTimer::singleShot(0, this, &MainWindow::beginUpdateStage);
  });
  box->open();
}

void MainWindow::beginUpdateStage() {
  if (updateBusy_ || exitPending_ || quitAllowed_ || offerData_.isEmpty()) return;
  if (installLocationStatus() != InstallLocationStandard) {
    offerUpdate();
    return;
  }
  if (updateGate_()) {
    updateBusy_ = true;
    setUiState(uiState_, uiDetail_);
    const QString build = offerData_.value("build_id").toString();
    runUpdateHelper(this, {"qt-update-stage", "--expected-build", build}, updateLimits_.stageMs,
                    [this, build](const QJsonObject& data, const QString& error) {
                      applyUpdateStage(build, data, error);
                    });
    return;
  }
  QMessageBox* box = openBox(this, QMessageBox::Warning, "updateBlockedBox", updateBlockedTitle(), updateBlockedText());
  QPushButton* later = box->addButton(laterText(), QMessageBox::RejectRole);
  box->setDefaultButton(later);
  const bool can_disconnect = checksPassed_ && uiState_ != CheckingSession && uiState_ != Connecting &&
                              uiState_ != Disconnecting && uiState_ != Recovering;
  if (can_disconnect) {
    QPushButton* disconnect = box->addButton(disconnectTamrelText(), QMessageBox::ActionRole);
    connect(box, &QMessageBox::finished, this, [this, box, disconnect] {
      if (box->clickedButton() == disconnect) QTimer::singleShot(0, this, &MainWindow::beginDisconnect);
    });
  }
  box->open();
}

void MainWindow::applyUpdateStage(const QString& build, const QJsonObject& data, const QString& error) {
  if (!error.isEmpty()) {
    offerData_ = {};
    updateCheckStarted_ = false;
    updateCheckFailed_ = true;
    showUpdateMessage(error);
    return;
  }
  // The helper verified what it downloaded; it must also be what was offered.
  if (data.value("build_id").toString() == build) {
    launchStagedUpdate(data);
    return;
  }
  showUpdateMessage(stagedBuildMismatchText());
}

void MainWindow::refreshUpdateButton() {
  updateButton_->setVisible(migrationRequired_ || !offerData_.isEmpty() || updateCheckFailed_ || updateBusy_);
  updateButton_->setEnabled(!updateBusy_ && !exitPending_ && !quitAllowed_);
  if (updateBusy_) {
    updateButton_->setText(verifyingUpdateText());
  } else if (migrationRequired_) {
    updateButton_->setText(updateRequiresMigrationText());
  } else if (offerData_.isEmpty()) {
    updateButton_->setText(retryUpdateCheckText());
  } else {
    updateButton_->setText(updateAvailableText());
  }
}

void MainWindow::showUpdateMessage(const QString& text) {
  updateBusy_ = false;
  setUiState(uiState_, uiDetail_);
  QMessageBox* box = openBox(this, QMessageBox::Warning, "updateMessageBox", updateTitle(), text);
  box->setWindowModality(Qt::WindowModal);
  box->addButton(QMessageBox::Ok);
  box->open();
}

void MainWindow::launchStagedUpdate(const QJsonObject& data) {
  auto artifact = std::make_shared<LockedUpdateArtifact>();
  auto pending = std::make_shared<bool>(true);
  // An exception stays in the task's future, which nobody reads: the
  // verified path is then empty, and that is the failure reported.
  auto task = std::make_shared<std::packaged_task<void()>>([artifact, data, done = verificationDone_] {
    artifact->verifyStagedInstaller(data);
    if (done) done();
  });
  QThread* worker = QThread::create([task] { (*task)(); });

  QTimer::singleShot(updateLimits_.verificationMs, this, [this, pending] {
    if (!*pending) return;
    *pending = false;
    showUpdateMessage(verificationTimedOutText());
  });
  connect(worker, &QThread::finished, this, [this, artifact, pending] { startElevatedInstaller(artifact, pending); },
          Qt::QueuedConnection);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start(QThread::InheritPriority);
}

void MainWindow::startElevatedInstaller(const std::shared_ptr<LockedUpdateArtifact>& artifact,
                                        const std::shared_ptr<bool>& pending) {
  if (!*pending) return;
  *pending = false;
  if (artifact->verifiedPath().isEmpty()) {
    showUpdateMessage(installerUnboundText());
    return;
  }
  if (!updateGate_()) {
    const int status = installLocationStatus();
    migrationRequired_ = status == InstallLocationElsewhere;
    showUpdateMessage(migrationRequired_ ? migrationText() : restorationUnconfirmedText());
    return;
  }
  char16_t system_directory[win::MAX_PATH] = {};
  const win::UINT length = win::GetSystemDirectoryW(system_directory, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) {
    showUpdateMessage(systemDirectoryUnverifiedText());
    return;
  }

  // The artifact's handles stay open through the call: the file the shell
  // starts is the one that was hashed.
  const std::u16string file = QDir::toNativeSeparators(artifact->verifiedPath()).toStdU16String();
  win::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = win::SEE_MASK_NOCLOSEPROCESS | win::SEE_MASK_NOASYNC;
  info.hwnd = reinterpret_cast<win::HWND>(winId());
  info.lpVerb = u"runas";
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = system_directory;
  info.nShow = win::SW_SHOWNORMAL;
  const bool started = win::ShellExecuteExW(&info) != 0;
  const win::DWORD launch_error = started ? win::ERROR_SUCCESS : win::GetLastError();
  if (started && info.hProcess != nullptr) {
    win::CloseHandle(info.hProcess);
    installerLaunched_ = true;
    tray_->hide();
    QCoreApplication::quit();
    return;
  }
  if (started) {
    showUpdateMessage(installerStartUnconfirmedText());
    return;
  }
  if (info.hProcess != nullptr) win::CloseHandle(info.hProcess);
  showUpdateMessage(launch_error == win::ERROR_CANCELLED ? elevationCancelledText() : installerStartUnconfirmedText());
}

}  // namespace tamr
