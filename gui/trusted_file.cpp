/*
 * Opens a file once and does everything through that handle, so the checks and the read concern
 * the same file even if its path is given to another meanwhile. The kind and size of the file are
 * checked first, then its owner and access list, and only then is its content read. Any failure
 * returns a result without bytes or time, and only a path that is not found sets the missing flag.
 */
#include "gui/trusted_file.h"


#include "platform/advapi32.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/local_memory.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

// Accounts are compared by SID text because their names differ between Windows languages.
constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";
constexpr char16_t kAdministratorsSid[] = u"S-1-5-32-544";
constexpr char16_t kUsersSid[] = u"S-1-5-32-545";

// All that Users may hold on a file only the service writes: reading it.
constexpr win::ACCESS_MASK kUsersReadMask = win::GENERIC_READ | win::SYNCHRONIZE | win::READ_CONTROL |
                                            win::FILE_READ_ATTRIBUTES | win::FILE_READ_EA | win::FILE_READ_DATA;

// FILETIME counts 100 ns from 1601-01-01.
constexpr qint64 kFileTimeUnixEpoch = 116444736000000000;
constexpr qint64 kFileTimeTicksPerMs = 10000;

// Not copyable, so the handle is closed once; made only after the open has succeeded.
class HandleCloser {
 public:
  explicit HandleCloser(win::HANDLE handle) : handle_(handle) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  ~HandleCloser() { win::CloseHandle(handle_); }

 private:
  win::HANDLE handle_;
};

// Holds the descriptor from GetSecurityInfo, which the caller must release with LocalFree. The
// owner and DACL pointers point into it, so it has to outlive their use.
class LocalFreer {
 public:
  explicit LocalFreer(void* memory) : memory_(memory) {}
  LocalFreer(const LocalFreer&) = delete;
  LocalFreer& operator=(const LocalFreer&) = delete;
  ~LocalFreer() { win::LocalFree(memory_); }

 private:
  void* memory_;
};

// Gives an empty text on failure, which equals none of the SIDs above and so leads to refusal.
QString sidText(win::PSID sid) {
  if (sid == nullptr || !win::IsValidSid(sid)) return {};
  win::LPWSTR text = nullptr;
  if (!win::ConvertSidToStringSidW(sid, &text)) return {};
  const QString result = QString::fromUtf16(text);
  win::LocalFree(text);
  return result;
}

bool isServiceSid(const QString& sid) { return sid == kLocalSystemSid || sid == kAdministratorsSid; }

bool entryAllowed(void* entry) {
  const auto* allowed = static_cast<const win::ACCESS_ALLOWED_ACE*>(entry);
  // The type is tested before the mask and SID are used, since other entry types may be laid out
  // differently. Any flag, such as the one marking an inherited entry, refuses the file.
  if (allowed->Header.AceType != win::ACCESS_ALLOWED_ACE_TYPE || allowed->Header.AceFlags != 0) return false;
  const QString sid = sidText(const_cast<win::DWORD*>(&allowed->SidStart));
  if (isServiceSid(sid)) return true;
  // Any bit outside the mask refuses: plain read access passes, read and execute does not.
  return sid == kUsersSid && (allowed->Mask & ~kUsersReadMask) == 0;
}

// Owned by SYSTEM or Administrators, and a protected DACL that lets nobody
// else change the file.
bool writtenByService(win::HANDLE file) {
  win::PSID owner = nullptr;
  win::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win::GetSecurityInfo(file, win::SE_FILE_OBJECT, win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION,
                           &owner, nullptr, nullptr, nullptr, &descriptor) != win::ERROR_SUCCESS) {
    return false;
  }
  LocalFreer freeDescriptor(descriptor);
  if (!isServiceSid(sidText(owner))) return false;
  win::SECURITY_DESCRIPTOR_CONTROL control = 0;
  win::DWORD revision = 0;
  win::BOOL present = win::FALSE;
  win::BOOL defaulted = win::FALSE;
  win::PACL dacl = nullptr;
  // A missing or null DACL would grant everybody full access, so it is refused, as is an empty
  // one. The protected flag means the folder's entries are not inherited.
  if (!win::GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !win::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr ||
      (control & win::SE_DACL_PROTECTED) == 0 || dacl->AclRevision != win::ACL_REVISION || dacl->AceCount == 0) {
    return false;
  }
  for (win::DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!win::GetAce(dacl, index, &entry) || !entryAllowed(entry)) return false;
  }
  return true;
}

QDateTime lastWriteTime(const win::FILETIME& time) {
  const qint64 ticks = (static_cast<qint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // A time at or before 1970 gives an invalid date. 116444736010000000 is 10000000 ticks past the
  // epoch, hence 1000 ms.
  if (ticks <= kFileTimeUnixEpoch) return {};
  return QDateTime::fromMSecsSinceEpoch((ticks - kFileTimeUnixEpoch) / kFileTimeTicksPerMs, Qt::UTC);
}

}  // namespace

TrustedFileRead readTrustedFile(const QString& path, qint64 limit) {
  TrustedFileRead result;
  QString native = path;
  native.replace(u'/', u'\\');
  // Write sharing is left out, so the open fails while somebody has the file open for writing, and
  // nobody can open it so during the read. The flags let a folder or a link itself be opened, for
  // the attribute test below to refuse.
  const win::HANDLE file =
      win::CreateFileW(reinterpret_cast<win::LPCWSTR>(native.utf16()), win::GENERIC_READ | win::READ_CONTROL,
                       win::FILE_SHARE_READ | win::FILE_SHARE_DELETE, nullptr, win::OPEN_EXISTING,
                       win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) {
    const win::DWORD code = win::GetLastError();
    result.missing = code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND;
    return result;
  }
  HandleCloser closeFile(file);
  win::BY_HANDLE_FILE_INFORMATION info{};
  // A second hard link would make the file reachable under another name. With the high size word
  // 0, the low word is the whole size.
  if (!win::GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow > limit) {
    return result;
  }
  if (!writtenByService(file)) return result;
  QByteArray bytes(static_cast<qsizetype>(info.nFileSizeLow), Qt::Uninitialized);
  win::DWORD read = 0;
  // An empty file skips the read and still gets its time, which tells it from a refused one. A
  // short read is refused, as the rest of the buffer is uninitialized.
  if (info.nFileSizeLow > 0 &&
      (!win::ReadFile(file, bytes.data(), info.nFileSizeLow, &read, nullptr) || read != info.nFileSizeLow)) {
    return result;
  }
  result.bytes = bytes;
  result.lastWrite = lastWriteTime(info.ftLastWriteTime);
  return result;
}

}  // namespace tamr
