#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/handle_table.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

using fileapi::FileId;

constexpr DWORD kSupportedMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

BOOL Finish(DWORD code) {
  SetLastError(code);
  return code == ERROR_SUCCESS ? TRUE : FALSE;
}

// The file a name stands for, itself when it is a link; inode 0 when there
// is none.
std::expected<FileId, DWORD> FileAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileId{0, 0};
    return std::unexpected(ErrorCodeOfErrno(errno));
  }
  return FileId{st.st_dev, st.st_ino};
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD SyncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorCodeOfErrno(errno);
  DWORD code = fsync(fd) == 0 ? ERROR_SUCCESS : ErrorCodeOfErrno(errno);
  close(fd);
  return code;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name, DWORD flags) {
  if (flags & ~kSupportedMoveFlags) return Finish(ERROR_NOT_SUPPORTED);
  std::optional<std::string> from = existing_file_name ? LinuxPathOf(existing_file_name) : std::nullopt;
  std::optional<std::string> to = new_file_name ? LinuxPathOf(new_file_name) : std::nullopt;
  if (!from || !to) return Finish(ERROR_INVALID_NAME);
  auto source = FileAt(*from);
  if (!source) return Finish(source.error());
  if (source->inode == 0) return Finish(ERROR_FILE_NOT_FOUND);
  const bool write_through = flags & MOVEFILE_WRITE_THROUGH;
  // The contents reach the disk before the new name can point at them.
  if (write_through && !IsDirectory(*from)) {
    if (DWORD code = SyncPath(*from, O_NOFOLLOW); code != ERROR_SUCCESS && code != ERROR_CANT_RESOLVE_FILENAME) {
      return Finish(code);
    }
  }
  auto target = FileAt(*to);
  if (!target) return Finish(target.error());
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  if (target->inode != 0 && (!replace || IsDirectory(*to))) {
    return Finish(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
  }
  DWORD code = fileapi::WithDeleteShared({*source, *target}, [&] {
    int renamed = replace ? rename(from->c_str(), to->c_str())
                          : renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE);
    if (renamed == 0) return ERROR_SUCCESS;
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorCodeOfErrno(errno);
  });
  if (code != ERROR_SUCCESS || !write_through) return Finish(code);
  // Both directory entries reach the disk before the move counts as done.
  code = SyncPath(DirectoryOf(*to), O_DIRECTORY);
  if (code == ERROR_SUCCESS && DirectoryOf(*from) != DirectoryOf(*to)) code = SyncPath(DirectoryOf(*from), O_DIRECTORY);
  return Finish(code);
}

BOOL DeleteFileW(LPCWSTR file_name) {
  std::optional<std::string> path = file_name ? LinuxPathOf(file_name) : std::nullopt;
  if (!path) return Finish(ERROR_INVALID_NAME);
  auto file = FileAt(*path);
  if (!file) return Finish(file.error());
  if (file->inode == 0) return Finish(ERROR_FILE_NOT_FOUND);
  if (IsDirectory(*path)) return Finish(ERROR_ACCESS_DENIED);
  return Finish(fileapi::WithDeleteShared({*file}, [&] {
    return unlink(path->c_str()) == 0 ? ERROR_SUCCESS : ErrorCodeOfErrno(errno);
  }));
}

}  // namespace tamrel::platform
