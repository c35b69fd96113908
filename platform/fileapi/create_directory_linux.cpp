#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/requested_security.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

// A directory is owner-only until its descriptor is kept and its mode set.
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kDefaultMode = 0777;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

DWORD CreateErrorOf(int err) {
  switch (err) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ErrorCodeOfErrno(err);
  }
}

// Keeps descriptor with the directory just made at path.
DWORD KeepSecurity(const std::string& path, const SecurityDescriptor& descriptor) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorCodeOfErrno(errno);
  struct stat st {};
  DWORD code = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    code = ErrorCodeOfErrno(errno);
  } else if (auto kept = WriteFileSecurity(fd, st, descriptor); !kept) {
    code = kept.error();
  }
  close(fd);
  return code;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path_name, SECURITY_ATTRIBUTES* security_attributes) {
  std::optional<std::string> path = path_name ? LinuxPathOf(path_name) : std::nullopt;
  if (!path) return Fail(ERROR_INVALID_NAME);
  auto requested = fileapi::RequestedSecurity(security_attributes);
  if (!requested) return Fail(requested.error());

  if (mkdir(path->c_str(), *requested ? kPrivateMode : kDefaultMode) != 0) return Fail(CreateErrorOf(errno));
  if (*requested) {
    if (DWORD code = KeepSecurity(*path, **requested); code != ERROR_SUCCESS) {
      // Still empty and owner-only: nobody else can have put anything in it.
      rmdir(path->c_str());
      return Fail(code);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace tamrel::platform
