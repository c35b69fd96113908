#include "gui/staged_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <optional>
#include <string>

#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

constexpr win::DWORD kFinalPathCharacters = 32768;
constexpr char kStagingFolder[] = "/TamrelQtUpdate/";

bool matches(const char* pattern, const QString& text) {
  return QRegularExpression(pattern).match(text).hasMatch();
}

// A path that has no "." or ".." segment and no doubled separator is its
// own clean form.
bool isCleanPath(const QString& path) { return QDir::cleanPath(path) == path; }

bool passesReportChecks(const QString& build, const QString& digest, const QString& root, const QString& setup) {
  const QString prefix = root + kStagingFolder;
  return matches(R"(\A[0-9]{13}\z)", build) && matches(R"(\A[0-9a-f]{64}\z)", digest) && !root.isEmpty() &&
         matches(R"(\A[A-Za-z]:/)", setup) && isCleanPath(setup) && !setup.mid(2).contains(':') &&
         setup.startsWith(prefix, Qt::CaseInsensitive) &&
         matches(R"(\Aqt-update-[0-9a-f]{32}/tamrel-setup-[0-9]{13}\.exe\z)", setup.mid(prefix.size())) &&
         setup.endsWith("/tamrel-setup-" + build + ".exe", Qt::CaseSensitive);
}

}  // namespace

LockedUpdateArtifact::~LockedUpdateArtifact() {
  for (win::HANDLE handle : handles_) win::CloseHandle(handle);
}

void LockedUpdateArtifact::verifyStagedInstaller(const QJsonObject& data) {
  const QString build = data.value("build_id").toString();
  const QString digest = data.value("sha256").toString();
  // The helper reports the path with Windows separators.
  const QString setup = data.value("setup_path").toString().replace('\\', '/');
  const QString root = genericDataLocation();
  if (!passesReportChecks(build, digest, root, setup)) return;

  QString current = setup.left(3);
  const QStringList components = setup.mid(3).split('/');
  for (qsizetype i = 0; i < components.size(); ++i) {
    current += components[i];
    if (!lockPathComponent(current, i + 1 < components.size())) return;
    current += '/';
  }
  win::HANDLE installer = handles_.back();
  if (!hashMatches(installer, digest)) return;
  verifiedPath_ = finalPathOfHandle(installer);
}

bool LockedUpdateArtifact::lockPathComponent(const QString& path, bool is_directory) {
  const std::u16string native = QDir::toNativeSeparators(path).toStdU16String();
  const win::DWORD access = is_directory ? win::FILE_READ_ATTRIBUTES : win::GENERIC_READ;
  const win::DWORD flags = win::FILE_FLAG_OPEN_REPARSE_POINT |
                           (is_directory ? win::FILE_FLAG_BACKUP_SEMANTICS : win::FILE_FLAG_SEQUENTIAL_SCAN);
  win::HANDLE handle =
      win::CreateFileW(native.c_str(), access, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, flags, nullptr);
  if (handle == win::INVALID_HANDLE_VALUE) return false;
  win::BY_HANDLE_FILE_INFORMATION information{};
  const bool held = win::GetFileInformationByHandle(handle, &information) &&
                    (information.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    ((information.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) == is_directory &&
                    finalPathOfHandle(handle).compare(path, Qt::CaseInsensitive) == 0;
  if (!held) {
    win::CloseHandle(handle);
    return false;
  }
  handles_.push_back(handle);
  return true;
}

bool LockedUpdateArtifact::hashMatches(win::HANDLE installer, const QString& reported_digest) const {
  if (win::GetFileType(installer) != win::FILE_TYPE_DISK) return false;
  win::BY_HANDLE_FILE_INFORMATION information{};
  if (!win::GetFileInformationByHandle(installer, &information)) return false;
  const qint64 size = (qint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (size < 1 || size > kMaxInstallerBytes) return false;

  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk(kInstallerReadChunkBytes, Qt::Uninitialized);
  qint64 total = 0;
  for (;;) {
    win::DWORD read = 0;
    if (!win::ReadFile(installer, chunk.data(), win::DWORD(chunk.size()), &read, nullptr)) return false;
    if (read == 0) break;
    total += read;
    // A file that grows while it is read is not the one that was measured.
    if (total > size) return false;
    hash.addData(QByteArrayView(chunk.constData(), read));
  }
  return total == size && QString::fromLatin1(hash.result().toHex()) == reported_digest;
}

QString finalPathOfHandle(win::HANDLE handle) {
  std::u16string buffer(kFinalPathCharacters, u'\0');
  const win::DWORD length = win::GetFinalPathNameByHandleW(handle, buffer.data(), kFinalPathCharacters,
                                                           win::FILE_NAME_NORMALIZED | win::VOLUME_NAME_DOS);
  if (length == 0 || length >= kFinalPathCharacters) return {};
  const QString path = QString::fromUtf16(buffer.data(), length).replace('\\', '/');
  if (!path.startsWith("//?/", Qt::CaseSensitive)) return {};
  return path.mid(4);
}

QString genericDataLocation() {
  const std::optional<std::u16string> folder = win::LocalAppDataFolderPath();
  if (!folder) return {};
  return QString::fromUtf16(folder->data(), qsizetype(folder->size())).replace('\\', '/');
}

}  // namespace tamr
