// A drive root for the state directory "C:/ProgramData/Tamrel/winclient",
// with files made through the platform's file and descriptor calls, as the
// service makes them (or, in a child under another uid, as a user would).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "installed_folders.h"
#include "platform/advapi32.h"
#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"

namespace tamr::testsupport {

// What the service gives the files it publishes for everyone to read.
inline constexpr char kPublishedSddl[] = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";
inline constexpr char kUserSddlPrefix[] = "O:S-1-5-21-0-0-0-1000";

inline std::u16string wideText(const QString& text) {
  QString native = text;
  native.replace(u'/', u'\\');
  return native.toStdU16String();
}

// A self-relative descriptor for sddl, freed with the attributes.
class SddlAttributes {
 public:
  explicit SddlAttributes(const QString& sddl) {
    ok_ = tamrel::platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        wideText(sddl).c_str(), tamrel::platform::SDDL_REVISION_1, &attributes_.lpSecurityDescriptor, nullptr);
  }
  SddlAttributes(const SddlAttributes&) = delete;
  SddlAttributes& operator=(const SddlAttributes&) = delete;
  ~SddlAttributes() { tamrel::platform::LocalFree(attributes_.lpSecurityDescriptor); }
  bool ok() const { return ok_; }
  tamrel::platform::SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  tamrel::platform::SECURITY_ATTRIBUTES attributes_{sizeof(tamrel::platform::SECURITY_ATTRIBUTES), nullptr, 0};
  bool ok_ = false;
};

class PollerDrive {
 public:
  PollerDrive() {
    ::chmod(root_.path().toUtf8().constData(), 0755);
    QDir().mkpath(root_.path() + "/c/ProgramData");
    ::setenv(tamrel::platform::kDriveRootVariable, root_.path().toUtf8().constData(), 1);
    ok_ = root_.isValid() && makeDirectory(kParentDirText, kParentDirSddl) &&
          makeDirectory(kStateDirText, kStateDirSddl);
  }
  PollerDrive(const PollerDrive&) = delete;
  PollerDrive& operator=(const PollerDrive&) = delete;
  ~PollerDrive() { ::unsetenv(tamrel::platform::kDriveRootVariable); }

  bool ok() const { return ok_; }
  QString root() const { return root_.path(); }
  QString stateDir() const { return kStateDirText; }
  QString path(const QString& name) const { return stateDir() + "/" + name; }
  QString linuxPath(const QString& name) const {
    return QString::fromStdString(tamrel::platform::HostPathOf(path(name).toStdString()));
  }

  static bool makeDirectory(const QString& windowsPath, const QString& sddl) {
    SddlAttributes attributes(sddl);
    return attributes.ok() && tamrel::platform::CreateDirectoryW(wideText(windowsPath).c_str(), attributes.get());
  }

  // Replaces the file name in the state directory with bytes, kept with sddl.
  bool writeFile(const QString& name, const QByteArray& bytes, const QString& sddl = kPublishedSddl) const {
    namespace win = tamrel::platform;
    const std::u16string target = wideText(path(name));
    const std::u16string temporary = wideText(path("." + name + ".new"));
    SddlAttributes attributes(sddl);
    if (!attributes.ok()) return false;
    const win::HANDLE file = win::CreateFileW(temporary.c_str(), win::GENERIC_WRITE, 0, attributes.get(),
                                              win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == win::INVALID_HANDLE_VALUE) return false;
    win::DWORD written = 0;
    const bool wrote = bytes.isEmpty() ||
                       (win::WriteFile(file, bytes.constData(), static_cast<win::DWORD>(bytes.size()), &written,
                                       nullptr) &&
                        written == static_cast<win::DWORD>(bytes.size()));
    return win::CloseHandle(file) && wrote &&
           win::MoveFileExW(temporary.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING);
  }

  // writeFile in a child under kUserUid: the file is that user's.
  bool writeFileAsUser(const QString& name, const QByteArray& bytes, const QString& sddl) const {
    return runAsUser([&] { return writeFile(name, bytes, sddl) ? 0 : 1; }) == 0;
  }

  // body's exit code in a child under kUserUid; 100 when it could not
  // become that user, -1 when it did not exit.
  static int runAsUser(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      if (!becomeOrdinaryUser()) _exit(100);
      _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  QTemporaryDir root_;
  bool ok_ = false;
};

}  // namespace tamr::testsupport
