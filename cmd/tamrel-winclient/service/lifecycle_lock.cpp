/*
 * Opens the lock file of the shared directory and hands out its handle only after the owner and
 * DACL have passed a check. openSharedLifecycleLock holds the directories, creates the file or
 * opens the existing one, and runs ipcFileOwner on the handle. If that fails it closes the handle
 * and calls protectLegacyLifecycleLock, which opens the file unshared, accepts it only when
 * legacyLockSecurity recognises the older permissions, and replaces the DACL while holding the
 * first byte. The file is then opened and checked once more; a second failure ends the call.
 */
#include "cmd/tamrel-winclient/service/lifecycle_lock.h"

#include <optional>

#include "cmd/tamrel-winclient/service/ipc_namespace.h"
#include "cmd/tamrel-winclient/service/ipc_security_attributes.h"
#include "cmd/tamrel-winclient/service/ipc_sids.h"
#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "platform/advapi32.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

constexpr platform::ACCESS_MASK lockAccess = platform::GENERIC_READ | platform::GENERIC_WRITE | platform::READ_CONTROL;
// Sharing read and write lets several processes open the file and compete for its first byte.
// Delete sharing is left out, so the file cannot be removed or renamed while such a handle is
// open.
constexpr platform::DWORD lockShare = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
// Backup semantics let the open succeed on a directory, and the reparse flag opens a link itself
// rather than its target, so the checks on the handle see what really stands at the path.
constexpr platform::DWORD lockFlags = platform::FILE_FLAG_BACKUP_SEMANTICS | platform::FILE_FLAG_OPEN_REPARSE_POINT;
// Rights that let their holder hand the file to somebody else.
constexpr platform::ACCESS_MASK takeoverRights = platform::GENERIC_ALL | platform::WRITE_OWNER | platform::WRITE_DAC;
constexpr const char16_t* legacyLockDaclSddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Runs a held namespace's release when it goes.
class namespaceHold {
 public:
  explicit namespaceHold(ipcNamespaceRelease release) : release_(std::move(release)) {}
  ~namespaceHold() { release_(); }
  // A copy would run the same release twice.
  namespaceHold(const namespaceHold&) = delete;
  namespaceHold& operator=(const namespaceHold&) = delete;

 private:
  ipcNamespaceRelease release_;
};

// Owns a block that the security calls allocate for the caller. An owner SID or DACL taken from a
// descriptor points into this block and dies with it. out() overwrites the pointer without freeing
// it, so use each object for one call.
class localMemory {
 public:
  localMemory() = default;
  ~localMemory() { platform::LocalFree(memory_); }
  localMemory(const localMemory&) = delete;
  localMemory& operator=(const localMemory&) = delete;
  void** out() { return &memory_; }
  void* get() const { return memory_; }

 private:
  void* memory_ = nullptr;
};

// The range LockFileEx takes on a lifecycle lock: its first byte.
struct firstByte {
  // Zeroed, so the range starts at offset 0; with a length of 1 it covers byte 0 only. An empty
  // file can be locked this way, since a range may lie past the end.
  platform::OVERLAPPED overlapped{};
  bool lock(platform::HANDLE file) {
    // Fails at once instead of waiting. The caller tells a held lock from other failures by
    // GetLastError, so no other system call may come in between.
    return platform::LockFileEx(file, platform::LOCKFILE_EXCLUSIVE_LOCK | platform::LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                                0, &overlapped) == platform::TRUE;
  }
  void unlock(platform::HANDLE file) {
    // Closing the handle right after drops the lock in any case.
    platform::UnlockFileEx(file, 0, 1, 0, &overlapped);
  }
};

base::Result<ipcHandle> openLockFile(const std::u16string& path, platform::SECURITY_ATTRIBUTES* attributes,
                                     platform::DWORD disposition) {
  ipcHandle file(platform::CreateFileW(path.c_str(), lockAccess, lockShare, attributes, disposition, lockFlags, nullptr));
  if (!file.valid()) return base::Fail(platform::LastWinError());
  return file;
}

// Whether the older lock file's owner and DACL are what older versions
// gave it: privileged owner, an unprotected DACL of allow entries in which
// only SYSTEM and Administrators hold rights to take the file over.
base::Result<bool> legacyLockSecurity(platform::HANDLE file) {
  auto principals = ipcPrincipals::Load();
  if (!principals) return base::Fail(principals.error());
  platform::PSID owner = nullptr;
  localMemory descriptor;
  // owner points into descriptor, which must therefore stay alive until the last use of owner.
  // From here on, false means the file breaks a rule, while an error means a call failed.
  if (platform::DWORD code = platform::GetSecurityInfo(
          file, platform::SE_FILE_OBJECT, platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
          &owner, nullptr, nullptr, nullptr, descriptor.out());
      code != platform::ERROR_SUCCESS) {
    return base::Fail(platform::WinError(code));
  }
  if (owner == nullptr || !platform::IsValidSid(owner) || !principals->privileged(owner)) return false;
  platform::SECURITY_DESCRIPTOR_CONTROL control = 0;
  platform::DWORD revision = 0;
  if (!platform::GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) {
    return base::Fail(platform::LastWinError());
  }
  // A protected DACL is not the older, inherited kind. A file that has one and still failed
  // ipcFileOwner is refused, not repaired.
  if (control & platform::SE_DACL_PROTECTED) return false;
  platform::BOOL present = platform::FALSE, defaulted = platform::FALSE;
  platform::PACL dacl = nullptr;
  if (!platform::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
    return base::Fail(platform::LastWinError());
  }
  // A missing or null DACL grants everybody full access, and an empty one grants nobody any;
  // neither is what inheritance leaves behind.
  if (!present || dacl == nullptr || dacl->AceCount == 0) return false;
  for (platform::DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!platform::GetAce(dacl, index, &entry)) return base::Fail(platform::LastWinError());
    const auto* ace = static_cast<const platform::ACCESS_ALLOWED_ACE*>(entry);
    // The type has to be known before SidStart is read, because other entry types may lay out
    // their fields differently.
    if (ace->Header.AceType != platform::ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* sid = const_cast<platform::DWORD*>(&ace->SidStart);
    if (!platform::IsValidSid(sid)) return false;
    // Users may hold lesser rights here: a mask of 0x1200A9 (read and execute) shares no bit with
    // takeoverRights and passes, while 0x1F01FF (full control) contains WRITE_DAC and WRITE_OWNER
    // and is refused.
    if ((ace->Mask & takeoverRights) && !principals->privileged(sid)) return false;
  }
  return true;
}

base::Error setProtectedLockDacl(platform::HANDLE file) {
  localMemory descriptor;
  if (!platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(legacyLockDaclSddl, platform::SDDL_REVISION_1,
                                                                       descriptor.out(), nullptr)) {
    return platform::LastWinError();
  }
  platform::BOOL present = platform::FALSE, defaulted = platform::FALSE;
  platform::PACL dacl = nullptr;
  if (!platform::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
    return platform::LastWinError();
  }
  // Only the DACL pointer is passed on, so the "P" of the SDDL text does not travel with it; the
  // PROTECTED flag is what stops inheritance. The owner stays as it was.
  if (platform::DWORD code = platform::SetSecurityInfo(
          file, platform::SE_FILE_OBJECT,
          platform::DACL_SECURITY_INFORMATION | platform::PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
          nullptr);
      code != platform::ERROR_SUCCESS) {
    return platform::WinError(code);
  }
  return {};
}

}  // namespace

base::Error protectLegacyLifecycleLock(const std::string& path, platform::DWORD flags) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return platform::WinError(platform::ERROR_INVALID_NAME);
  // WRITE_DAC is needed to replace the DACL. Share mode 0 makes the open fail while a handle from
  // openLockFile is still open, and keeps new ones out until the conversion is over.
  ipcHandle file(platform::CreateFileW(wide->c_str(), lockAccess | platform::WRITE_DAC, 0, nullptr,
                                       platform::OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return platform::LastWinError();
  platform::BY_HANDLE_FILE_INFORMATION information{};
  if (!platform::GetFileInformationByHandle(file.get(), &information)) return platform::LastWinError();
  constexpr platform::DWORD notAPlainFile = platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_REPARSE_POINT;
  // Only an empty file can be a lock file and nothing else.
  if (information.nNumberOfLinks != 1 || (information.dwFileAttributes & notAPlainFile) ||
      information.nFileSizeHigh != 0 || information.nFileSizeLow != 0) {
    return errUntrustedIPCFile;
  }
  auto legacy = legacyLockSecurity(file.get());
  if (!legacy) return legacy.error();
  if (!*legacy) return errUntrustedIPCFile;
  firstByte range;
  if (!range.lock(file.get())) {
    // A live owner still holds it: converting under it would change the
    // rules of a lock in use.
    if (platform::GetLastError() == platform::ERROR_LOCK_VIOLATION) return errUntrustedIPCFile;
    return platform::LastWinError();
  }
  base::Error err = setProtectedLockDacl(file.get());
  if (!err) {
    // The new DACL is tested by the same rule that openSharedLifecycleLock applies, on the same
    // handle, before success is reported.
    auto owner = ipcFileOwner(file.get(), true);
    if (!owner) err = owner.error();
  }
  range.unlock(file.get());
  return err;
}

base::Result<ipcHandle> openSharedLifecycleLock(const std::string& path) {
  // Held until return, because the path is opened up to four times below and must lead to the same
  // directory each time.
  auto release = holdSharedIPCNamespace(windowsPathDir(path));
  if (!release) return base::Fail(release.error());
  namespaceHold held(std::move(*release));

  auto attributes = privilegedIPCAttributes(false);
  if (!attributes) return base::Fail(attributes.error());
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_NAME));
  // CREATE_NEW either makes the file with the protected descriptor from the start or reports that
  // the name is taken; it never opens a file somebody else prepared.
  auto file = openLockFile(*wide, attributes->get(), platform::CREATE_NEW);
  if (!file) {
    std::optional<std::int64_t> code = file.error().Code(platform::kWindowsErrorCategory);
    if (code != platform::ERROR_FILE_EXISTS && code != platform::ERROR_ALREADY_EXISTS) return base::Fail(file.error());
    file = openLockFile(*wide, nullptr, platform::OPEN_EXISTING);
    if (!file) return base::Fail(file.error());
  }
  if (auto owner = ipcFileOwner(file->get(), true); owner) return std::move(*file);
  // protectLegacyLifecycleLock opens the file with share mode 0, which would fail against this
  // handle.
  file->close();
  if (base::Error err = protectLegacyLifecycleLock(path, lockFlags)) return base::Fail(err);
  file = openLockFile(*wide, nullptr, platform::OPEN_EXISTING);
  if (!file) return base::Fail(file.error());
  // The conversion closed its own handle, so this new one has to be checked itself.
  if (auto owner = ipcFileOwner(file->get(), true); !owner) return base::Fail(owner.error());
  return std::move(*file);
}

}  // namespace tamrel::winclient
