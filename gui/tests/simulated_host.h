// Test support: a simulated Windows host on which the main window's start-up
// checks can pass or fail on purpose. One temporary folder holds the system
// directory (with the stand-in "wintun.dll" when asked), the service status
// records, drive C with the shared state directory and the per-user
// settings; the service record's reporter is the test process itself, so
// "running" stays true for as long as the test runs.
#pragma once

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "gui/host_path.h"
#include "gui/privacy_consent.h"
#include "platform/drive_paths.h"
#include "platform/loader.h"
#include "platform/winsvc.h"

namespace tamr::testing {

// The stand-in driver library as the build makes it.
inline constexpr char kBuiltWintunLibrary[] = TAMREL_BINARY_DIR "/platform/wintun_dll/wintun.dll";

class SimulatedHost {
 public:
  // Points the system directory, the simulated host, the per-user settings
  // and drive C (which holds the shared state directory) at fresh folders;
  // must run before the first settings object.
  SimulatedHost() {
    const QString base = root_.path();
    for (const char* folder : {"system32", "winhost", "settings", "drive/c/ProgramData/Tamrel/winclient"}) {
      QDir(base).mkpath(folder);
    }
    qputenv(tamrel::platform::kSystemDirectoryVariable, (base + "/system32").toUtf8());
    qputenv("TAMREL_WINHOST_DIR", (base + "/winhost").toUtf8());
    qputenv(tamrel::platform::kDriveRootVariable, (base + "/drive").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + "/settings");
  }
  ~SimulatedHost() { qunsetenv(tamrel::platform::kDriveRootVariable); }
  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  // The state directory as the window names it: a Windows path, where the
  // service's own writers give files the access rules the window trusts.
  QString stateDir() const { return "C:/ProgramData/Tamrel/winclient"; }
  // The state directory as this machine opens it.
  QString stateDirOnHost() const { return hostPath(stateDir()); }
  QString root() const { return root_.path(); }
  QString systemDir() const { return root_.path() + "/system32"; }

  // Every check passes: the service runs, the library is complete and the
  // consent is recorded in both places.
  bool makeHealthy() {
    return reportService(tamrel::platform::SERVICE_RUNNING) && installWintunLibrary() && recordConsent();
  }

  bool reportService(tamrel::platform::DWORD current_state) {
    tamrel::platform::SERVICE_STATUS status{};
    status.dwServiceType = tamrel::platform::SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = current_state;
    return tamrel::platform::ReportConsoleServiceStatus(u"TamrelTunnel", status) != 0;
  }

  bool removeServiceRecord() {
    return QDir(root_.path() + "/winhost/" + tamrel::platform::kServiceRecordFolder).removeRecursively();
  }

  bool installWintunLibrary() {
    const QString target = systemDir() + "/wintun.dll";
    return QFile::exists(target) || QFile::copy(kBuiltWintunLibrary, target);
  }
  bool removeWintunLibrary() { return QFile::remove(systemDir() + "/wintun.dll"); }

  // Both records, as the helper and the consent dialog leave them (the
  // helper writes fractional seconds).
  bool recordConsent() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
    settings.setValue("consent/policy_version", QString(kPolicyVersion));
    settings.setValue("consent/accepted_at", "2026-12-06T09:30:00Z");
    settings.sync();
    QFile file(acceptanceFile());
    return settings.status() == QSettings::NoError && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(R"({"privacy_policy_accepted":true,"accepted_at":"2026-12-06T09:30:00.123456789Z"})") > 0;
  }
  bool withdrawConsent() { return QFile::remove(acceptanceFile()); }
  bool consentFilePresent() const { return QFile::exists(acceptanceFile()); }
  void clearFrontEndConsent() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
    settings.clear();
    settings.sync();
  }
  bool frontEndConsentPresent() const {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization, kSettingsApplication);
    return settings.contains("consent/policy_version");
  }

 private:
  QString acceptanceFile() const { return stateDirOnHost() + "/" + kAcceptanceFileName; }

  QTemporaryDir root_;
};

}  // namespace tamr::testing
