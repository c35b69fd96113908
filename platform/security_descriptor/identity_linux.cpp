/*
 * Translates Linux identities and errors into their Windows counterparts: errno values to error
 * codes, uids to SIDs, and an environment setting to the group that stands for Administrators. The
 * functions keep no state, and the setting is read anew on each call.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/file_security.h"

namespace tamrel::platform {

namespace {

// The stand-in machine's account domain: S-1-5-21-0-0-0, users by uid.
constexpr DWORD kLocalDomain[] = {21, 0, 0, 0};

}  // namespace

DWORD ErrorCodeOfErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // On Linux EOPNOTSUPP has the same value, so this case covers both.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EBUSY: return ERROR_BUSY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Root becomes SYSTEM; uid 1000 becomes S-1-5-21-0-0-0-1000.
Sid SidOfUid(uid_t uid) {
  if (uid == 0) return kSystemSid;
  Sid sid{5, {std::begin(kLocalDomain), std::end(kLocalDomain)}};
  sid.subAuthorities.push_back(static_cast<DWORD>(uid));
  return sid;
}

gid_t AdministratorsGid() {
  const char* value = std::getenv(kAdministratorsGroupVariable);
  gid_t gid = 0;
  // Unset means root's group, gid 0.
  if (value == nullptr) return 0;
  std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gid);
  // A setting that is not a number names no group rather than root's.
  if (ec != std::errc() || end != text.data() + text.size()) return static_cast<gid_t>(-1);
  return gid;
}

}  // namespace tamrel::platform
