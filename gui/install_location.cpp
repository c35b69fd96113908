#include "gui/install_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

#include "gui/host_path.h"
#include "platform/drive_paths.h"
#include "platform/shell32.h"
#include "platform/winreg.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

QString& directoryOverride() {
  static QString directory;
  return directory;
}

QString fromWide(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// The machine's record, through the 64-bit view that the installer writes;
// empty when it or its value is missing or unreadable.
QString registeredInstallLocation() {
  win::HKEY key = nullptr;
  const std::u16string sub_key = QString(kUninstallKey).toStdU16String();
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, win::KEY_QUERY_VALUE | win::KEY_WOW64_64KEY,
                         &key) != win::ERROR_SUCCESS) {
    return {};
  }
  QString location;
  win::DWORD type = win::REG_NONE;
  win::DWORD size = 0;
  if (win::RegQueryValueExW(key, u"InstallLocation", nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
      type == win::REG_SZ && size >= sizeof(char16_t)) {
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (win::RegQueryValueExW(key, u"InstallLocation", nullptr, &type, reinterpret_cast<win::BYTE*>(text.data()),
                              &size) == win::ERROR_SUCCESS) {
      text.resize(size / sizeof(char16_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      location = fromWide(text);
    }
  }
  win::RegCloseKey(key);
  return location;
}

// A Windows path is absolute with a drive and a separator, or as a UNC name.
bool isAbsoluteWindowsPath(const QString& path) {
  static const QRegularExpression absolute(R"(\A(?:[A-Za-z]:[\\/]|[\\/]{2}))");
  return absolute.match(path).hasMatch() || QDir::isAbsolutePath(path);
}

// The host's canonical path of a Windows path text (links resolved); empty
// when it does not exist.
QString canonicalHostPath(const QString& path) { return QFileInfo(hostPath(path)).canonicalFilePath(); }

// A canonical host path as Windows names it, with '/' separators.
QString windowsFormOf(const QString& canonical) {
  const std::optional<std::u16string> windows = win::WindowsPathOf(canonical.toStdString());
  return windows ? fromWide(*windows).replace('\\', '/') : canonical;
}

QString programFilesFolder() {
  char16_t folder[win::MAX_PATH] = {};
  if (win::SHGetFolderPathW(nullptr, win::CSIDL_PROGRAM_FILES, nullptr, win::SHGFP_TYPE_CURRENT, folder) != win::S_OK) {
    return {};
  }
  return QString::fromUtf16(folder);
}

}  // namespace

QString frontEndDirectory() {
  const QString& replaced = directoryOverride();
  return replaced.isEmpty() ? QCoreApplication::applicationDirPath() : replaced;
}

int installLocationStatus() {
  const QString location = registeredInstallLocation();
  if (location.isEmpty() || !isAbsoluteWindowsPath(location)) return InstallLocationUnknown;
  const QString canonical = canonicalHostPath(location);
  if (canonical.isEmpty()) return InstallLocationUnknown;
  if (canonical.compare(QFileInfo(frontEndDirectory()).canonicalFilePath(), Qt::CaseInsensitive) != 0) {
    return InstallLocationUnknown;
  }
  const QString program_files = programFilesFolder();
  if (program_files.isEmpty()) return InstallLocationUnknown;
  const QString standard = program_files + "\\Tamrel";
  if (location.compare(standard, Qt::CaseInsensitive) != 0) return InstallLocationElsewhere;
  const QString standard_form = QString(standard).replace('\\', '/');
  return windowsFormOf(canonical).compare(standard_form, Qt::CaseInsensitive) == 0 ? InstallLocationStandard
                                                                                  : InstallLocationUnknown;
}

ScopedFrontEndDirectory::ScopedFrontEndDirectory(const QString& directory)
    : replaced_(std::exchange(directoryOverride(), directory)) {}

ScopedFrontEndDirectory::~ScopedFrontEndDirectory() { directoryOverride() = std::move(replaced_); }

}  // namespace tamr
