#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/handle_table.h"
#include "platform/fileapi/requested_security.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

using fileapi::FileHandle;

constexpr DWORD kSupportedFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_BACKUP_SEMANTICS |
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
constexpr DWORD kShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A new file is private until its descriptor is kept and its mode set.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kDefaultMode = 0666;
// How often a create-or-open retries when the file comes and goes between
// its two attempts.
constexpr int kCreateOrOpenTries = 8;

struct Opened {
  int fd = -1;
  bool created = false;
};

HANDLE Fail(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

int AccessMode(ACCESS_MASK rights) {
  bool read = rights & (FILE_READ_DATA | FILE_EXECUTE);
  bool write = rights & (FILE_WRITE_DATA | FILE_APPEND_DATA);
  if (write) return read ? O_RDWR : O_WRONLY;
  // A handle for metadata only still needs a descriptor the kernel checks.
  return O_RDONLY;
}

// Opens path as disposition asks, without truncating: truncation waits for
// the share check.
std::expected<Opened, int> OpenForDisposition(const std::string& path, int flags, DWORD disposition, mode_t mode) {
  switch (disposition) {
    case CREATE_NEW: {
      int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0) return std::unexpected(errno);
      return Opened{fd, true};
    }
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: {
      int fd = open(path.c_str(), flags);
      if (fd < 0) return std::unexpected(errno);
      return Opened{fd, false};
    }
    default:
      for (int tries = 0; tries < kCreateOrOpenTries; ++tries) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return Opened{fd, true};
        if (errno != EEXIST) return std::unexpected(errno);
        fd = open(path.c_str(), flags);
        if (fd >= 0) return Opened{fd, false};
        if (errno != ENOENT) return std::unexpected(errno);
      }
      return std::unexpected(EEXIST);
  }
}

}  // namespace

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, SECURITY_ATTRIBUTES* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
  if (template_file != nullptr || (flags_and_attributes & ~kSupportedFlags)) return Fail(ERROR_NOT_SUPPORTED);
  if ((share_mode & ~kShareModes) || creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<std::string> path = file_name ? LinuxPathOf(file_name) : std::nullopt;
  if (!path) return Fail(ERROR_INVALID_NAME);
  auto requested = fileapi::RequestedSecurity(security_attributes);
  if (!requested) return Fail(requested.error());

  auto handle = std::make_unique<FileHandle>();
  handle->access = fileapi::FileRightsOf(desired_access);
  handle->share = share_mode;
  bool truncate = creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING;
  if (creation_disposition == TRUNCATE_EXISTING && !(handle->access & FILE_WRITE_DATA)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const bool backup = flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS;
  const bool own_reparse_point = flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT;
  int flags = O_CLOEXEC | AccessMode(handle->access) | (own_reparse_point ? O_NOFOLLOW : 0) |
              (flags_and_attributes & FILE_FLAG_WRITE_THROUGH ? O_DSYNC : 0);
  mode_t mode = *requested ? kPrivateMode : kDefaultMode;

  auto opened = OpenForDisposition(*path, flags, creation_disposition, mode);
  // A directory opens for reading only; its handle still carries the rights
  // asked for.
  const bool opens_existing = creation_disposition == OPEN_EXISTING || creation_disposition == OPEN_ALWAYS;
  if (!opened && opened.error() == EISDIR && backup && opens_existing) {
    opened = OpenForDisposition(*path, (flags & ~O_ACCMODE) | O_RDONLY | O_DIRECTORY, creation_disposition, mode);
  }
  // The link itself, for the caller to see that it is one.
  if (!opened && opened.error() == ELOOP && own_reparse_point && opens_existing) {
    int fd = open(path->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    opened = fd >= 0 ? std::expected<Opened, int>(Opened{fd, false}) : std::unexpected(errno);
    handle->reparsePoint = true;
  }
  if (!opened) return Fail(opened.error() == EEXIST ? ERROR_FILE_EXISTS : ErrorCodeOfErrno(opened.error()));
  handle->fd = opened->fd;

  auto discard = [&](DWORD code) {
    close(handle->fd);
    if (opened->created) unlink(path->c_str());
    return Fail(code);
  };
  struct stat st {};
  if (fstat(handle->fd, &st) != 0) return discard(ErrorCodeOfErrno(errno));
  if (handle->reparsePoint && !S_ISLNK(st.st_mode)) return discard(ERROR_CANT_RESOLVE_FILENAME);
  if (S_ISDIR(st.st_mode) && !backup) return discard(ERROR_ACCESS_DENIED);
  if (S_ISDIR(st.st_mode) && truncate) return discard(ERROR_ACCESS_DENIED);
  handle->device = st.st_dev;
  handle->inode = st.st_ino;
  if (opened->created && *requested) {
    auto kept = WriteFileSecurity(handle->fd, st, **requested);
    if (!kept) return discard(kept.error());
  }

  int fd = handle->fd;
  auto registered = fileapi::RegisterHandle(std::move(handle));
  if (!registered) {
    close(fd);
    if (opened->created) unlink(path->c_str());
    return Fail(registered.error());
  }
  if (truncate && !opened->created && ftruncate(fd, 0) != 0) {
    DWORD code = ErrorCodeOfErrno(errno);
    fileapi::CloseFileHandle(*registered);
    return Fail(code);
  }
  const bool may_exist = creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
  SetLastError(may_exist && !opened->created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return *registered;
}

}  // namespace tamrel::platform
