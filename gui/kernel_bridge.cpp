#include "gui/kernel_bridge.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <optional>
#include <vector>

#include "gui/host_path.h"
#include "platform/advapi32.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

constexpr win::DWORD kVolumePathChars = 260;

QString newRequestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString nativePath(QString path) { return path.replace(u'/', u'\\'); }

const win::WCHAR* wide(const QString& text) { return reinterpret_cast<const win::WCHAR*>(text.utf16()); }

// The SID text of the user this process runs as.
std::optional<QString> processUserSid() {
  const win::HANDLE token = win::GetCurrentProcessToken();
  win::DWORD size = 0;
  if (win::GetTokenInformation(token, win::TokenUser, nullptr, 0, &size) || size == 0) return std::nullopt;
  std::vector<win::BYTE> buffer(size);
  if (!win::GetTokenInformation(token, win::TokenUser, buffer.data(), size, &size)) return std::nullopt;
  win::LPWSTR text = nullptr;
  if (!win::ConvertSidToStringSidW(reinterpret_cast<win::TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return std::nullopt;
  }
  const QString sid = QString::fromUtf16(text);
  win::LocalFree(text);
  return sid;
}

// The writer owns the request and shares it only with the service's
// identities, so the service can tell who asked and nobody else can alter it.
QString requestDescriptor(const QString& userSid) {
  return QStringLiteral("O:") + userSid + QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;") + userSid +
         QStringLiteral(")");
}

// A volume that drops descriptors (FAT) would leave the request open to
// anyone.
bool keepsPersistentAcls(const QString& nativeDir) {
  win::WCHAR volume[kVolumePathChars] = {};
  win::DWORD flags = 0;
  return win::GetVolumePathNameW(wide(nativeDir), volume, kVolumePathChars) &&
         win::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & win::FILE_PERSISTENT_ACLS) != 0;
}

QByteArray requestJson(const QString& id, const QString& action, const QString& apiBase,
                       const QString& sessionToken) {
  QJsonObject request;
  request.insert(QStringLiteral("request_id"), id);
  request.insert(QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  request.insert(QStringLiteral("action"), action);
  if (!apiBase.isEmpty()) request.insert(QStringLiteral("api_base"), apiBase);
  if (!sessionToken.isEmpty()) request.insert(QStringLiteral("session_token"), sessionToken);
  // The object keeps its keys sorted, so they come out in ascending order.
  return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// Writes bytes through a new file at temporary and moves it onto target; the
// temporary file never outlives a failure.
bool writeThenMove(const QString& temporary, const QString& target, const QByteArray& bytes,
                   win::SECURITY_ATTRIBUTES& attributes) {
  const win::HANDLE file = win::CreateFileW(wide(temporary), win::GENERIC_WRITE, 0, &attributes, win::CREATE_NEW,
                                            win::FILE_ATTRIBUTE_NORMAL, nullptr);
  win::LocalFree(attributes.lpSecurityDescriptor);
  attributes.lpSecurityDescriptor = nullptr;
  if (file == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD written = 0;
  const auto size = static_cast<win::DWORD>(bytes.size());
  const bool wrote = win::WriteFile(file, bytes.constData(), size, &written, nullptr) && written == size;
  const bool flushed = wrote && win::FlushFileBuffers(file);
  const bool closed = win::CloseHandle(file);
  if (flushed && closed &&
      win::MoveFileExW(wide(temporary), wide(target), win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // Nothing more can be done about a temporary file that will not go; the
  // request has failed either way.
  win::DeleteFileW(wide(temporary));
  return false;
}

}  // namespace

KernelBridge::KernelBridge(QObject* parent) : QObject(parent) {}

QString KernelBridge::writeRequestFile(const QString& action, const QString& apiBase, const QString& sessionToken) {
  if (!QFileInfo(hostPath(stateDir_)).isDir()) return {};
  const QString id = newRequestId();
  const QByteArray bytes = requestJson(id, action, apiBase, sessionToken);
  const QString nativeDir = nativePath(stateDir_);
  const QString target = nativePath(stateDir_ + "/" + kRequestFileName);

  const std::optional<QString> userSid = processUserSid();
  if (!userSid) return {};
  win::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(requestDescriptor(*userSid)),
                                                                 win::SDDL_REVISION_1, &descriptor, nullptr)) {
    return {};
  }
  win::SECURITY_ATTRIBUTES attributes{sizeof(win::SECURITY_ATTRIBUTES), descriptor, win::FALSE};
  if (!keepsPersistentAcls(nativeDir) || bytes.size() > kRequestFileLimit) {
    win::LocalFree(descriptor);
    return {};
  }
  const QString temporary = nativeDir + QStringLiteral("\\.connect-") + newRequestId() + QStringLiteral(".tmp");
  if (!writeThenMove(temporary, target, bytes, attributes)) return {};
  return id;
}

bool KernelBridge::requestConnect(const QString& apiBase, const QString& sessionToken) {
  if (writeRequestFile(QStringLiteral("connect"), apiBase, sessionToken).isEmpty()) {
    emit kernelLog(QStringLiteral("request write failed"));
    return false;
  }
  emit started();
  return true;
}

bool KernelBridge::requestDisconnect() {
  lastDisconnectRequestId_ = writeRequestFile(QStringLiteral("disconnect"), {}, {});
  return !lastDisconnectRequestId_.isEmpty();
}

}  // namespace tamr
