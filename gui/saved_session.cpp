#include "gui/saved_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <optional>
#include <span>

#include "gui/host_path.h"
#include "platform/data_protection.h"
#include "platform/drive_paths.h"

namespace tamr {
namespace {

constexpr char kSessionFileUnderData[] = "Tamrel/winclient/member-session.json";
constexpr char kProtectedTokenKey[] = "token_dpapi_v1";
constexpr char kPlainTokenKey[] = "token";

std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

std::optional<QString> protectToken(const QString& token) {
  const QByteArray plain = token.toUtf8();
  auto sealed = tamrel::platform::ProtectForCurrentUser(byteSpan(plain), {});
  if (!sealed) return std::nullopt;
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(sealed->data()), static_cast<qsizetype>(sealed->size())).toBase64());
}

// Empty for a value that is not Base64 or does not open for this user.
QString openToken(const QString& stored) {
  const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return QString();
  auto opened = tamrel::platform::UnprotectForCurrentUser(byteSpan(*decoded), {});
  if (!opened) return QString();
  return QString::fromUtf8(reinterpret_cast<const char*>(opened->data()), static_cast<qsizetype>(opened->size()));
}

// The writable folder of the user's generic data, as the toolkit's standard
// paths give it on Windows: the local application-data folder, which the
// platform layer answers for this host, so both programs find one file.
QString userDataFolder() {
  const std::optional<std::u16string> folder = tamrel::platform::LocalAppDataFolderPath();
  return folder ? QString::fromStdU16String(*folder) : QString();
}

}  // namespace

QString sessionFilePath() {
  const QString data = userDataFolder();
  if (data.isEmpty() || QDir::isRelativePath(hostPath(data))) return QString();
  return QDir(data).filePath(kSessionFileUnderData);
}

MemberSession loadSession() {
  const QString path = sessionFilePath();
  if (path.isEmpty()) return {};
  const QString host_path = hostPath(path);
  // A link could hand this program a file somebody else chose.
  if (QFileInfo(host_path).isSymLink()) return {};
  QFile file(host_path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();

  MemberSession session;
  session.token = root.contains(kProtectedTokenKey) ? openToken(root.value(kProtectedTokenKey).toString())
                                                    : root.value(kPlainTokenKey).toString();
  session.email = root.value("email").toString();
  session.apiBase = root.value("api_base").toString();
  session.userRef = root.value("user_ref").toString();
  return session;
}

bool saveSession(const MemberSession& session) {
  const QString path = sessionFilePath();
  if (path.isEmpty() || session.token.trimmed().isEmpty()) return false;
  const QString host_path = hostPath(path);
  const QFileInfo target(host_path);
  if (target.isSymLink()) return false;
  if (!QDir().mkpath(target.absolutePath())) return false;
  const std::optional<QString> protected_token = protectToken(session.token);
  if (!protected_token) return false;

  const QJsonObject root{{"api_base", session.apiBase},
                         {"email", session.email},
                         {kProtectedTokenKey, *protected_token},
                         {"user_ref", session.userRef}};
  const QByteArray content = QJsonDocument(root).toJson(QJsonDocument::Indented);
  QSaveFile file(host_path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(content) != content.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool deleteSavedSession() {
  const QString path = sessionFilePath();
  if (path.isEmpty()) return false;
  const QString host_path = hostPath(path);
  const QFileInfo entry(host_path);
  // QFile::remove takes the link itself, also a dangling one.
  if (entry.exists() || entry.isSymLink()) return QFile::remove(host_path);
  return true;
}

}  // namespace tamr
