// Test support: a simulated Windows installation of the front end for the
// update flow: on a drive root (a simulated host's, or one of its own),
// "C:\Program Files\Tamrel" as the front end's own folder and the user's
// local application data in "C:\Users\ana\AppData\Local", and the
// registry's hives (where the uninstall record goes) in a temporary folder.
// The helper in the installation is a program or script the test puts
// there; everything is removed with the installation.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "base/testsupport/scoped_environment.h"
#include "gui/install_location.h"
#include "platform/drive_paths.h"
#include "platform/winreg.h"

namespace tamr::testing {

inline constexpr char kStandardInstallDir[] = "C:\\Program Files\\Tamrel";
inline constexpr char kOtherInstallDir[] = "C:\\Apps\\Tamrel";
inline constexpr char kLocalAppData[] = "C:\\Users\\ana\\AppData\\Local";

class SimulatedInstallation {
 public:
  explicit SimulatedInstallation(const QString& drive_root = {})
      : driveRootPath_(drive_root.isEmpty() ? root_.path() + "/drives" : drive_root),
        driveRoot_(tamrel::platform::kDriveRootVariable, driveRootPath_.toStdString()),
        registry_(tamrel::platform::kRegistryDirectoryVariable, root_.path().toStdString() + "/registry"),
        localAppData_("LOCALAPPDATA", kLocalAppData) {
    QDir(driveRootPath_).mkpath("c/Program Files/Tamrel");
    QDir(driveRootPath_).mkpath("c/Users/ana/AppData/Local");
    frontEnd_.emplace(hostDir(kStandardInstallDir));
  }
  ~SimulatedInstallation() {
    for (const char* folder : {"c/Program Files", "c/Users", "c/Apps"}) {
      QDir(driveRootPath_ + "/" + folder).removeRecursively();
    }
  }
  SimulatedInstallation(const SimulatedInstallation&) = delete;
  SimulatedInstallation& operator=(const SimulatedInstallation&) = delete;

  // A Windows path of drive C as this host finds it.
  static QString hostDir(const QString& windows_path) {
    return QString::fromStdString(tamrel::platform::HostPathOf(windows_path.toStdString()));
  }
  QString installDir() const { return hostDir(kStandardInstallDir); }
  QString helperPath() const { return installDir() + "/tamrel-winclient.exe"; }
  QString stageRoot() const { return hostDir(QString(kLocalAppData) + "\\TamrelQtUpdate"); }
  QString scratchDir() const { return root_.path(); }

  // The front end runs from another folder (a host path) from now on.
  void runFrom(const QString& directory) {
    frontEnd_.reset();
    frontEnd_.emplace(directory);
  }

  // The uninstall record's "InstallLocation", as an installer leaves it.
  bool registerLocation(const QString& windows_path) {
    namespace win = tamrel::platform;
    win::HKEY key = nullptr;
    const std::u16string sub_key = QString(kUninstallKey).toStdU16String();
    if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                             win::KEY_SET_VALUE | win::KEY_WOW64_64KEY, nullptr, &key,
                             nullptr) != win::ERROR_SUCCESS) {
      return false;
    }
    const std::u16string value = windows_path.toStdU16String();
    const bool set = win::RegSetValueExW(key, u"InstallLocation", 0, win::REG_SZ,
                                         reinterpret_cast<const win::BYTE*>(value.c_str()),
                                         win::DWORD((value.size() + 1) * sizeof(char16_t))) == win::ERROR_SUCCESS;
    win::RegCloseKey(key);
    return set;
  }

  // An installation elsewhere: "C:\Apps\Tamrel" in the uninstall record,
  // and the folder the front end runs from. Its host path; empty when the
  // record could not be written.
  QString registerAndRunElsewhere() {
    const QString elsewhere = hostDir(kOtherInstallDir);
    if (!QDir().mkpath(elsewhere) || !registerLocation(kOtherInstallDir)) return {};
    runFrom(elsewhere);
    return elsewhere;
  }

  // program's copy as the installation's helper.
  bool installHelperProgram(const QString& program) {
    QFile::remove(helperPath());
    return QFile::copy(program, helperPath());
  }

  // A shell script as the installation's helper.
  bool installHelperScript(const QByteArray& body) {
    QFile::remove(helperPath());
    QFile file(helperPath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

 private:
  QTemporaryDir root_;
  QString driveRootPath_;
  tamrel::base::testsupport::ScopedEnvironment driveRoot_;
  tamrel::base::testsupport::ScopedEnvironment registry_;
  tamrel::base::testsupport::ScopedEnvironment localAppData_;
  std::optional<ScopedFrontEndDirectory> frontEnd_;
};

}  // namespace tamr::testing
