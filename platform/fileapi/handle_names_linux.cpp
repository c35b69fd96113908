#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/handle_table.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

DWORD Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// What the kernel holds open for fd: it follows renames of the object and
// of every directory above it, which is what Windows reports too.
std::optional<std::string> OpenObjectPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length < 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

DWORD GetFileType(HANDLE file) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FILE_TYPE_UNKNOWN;
  struct stat st {};
  if (fstat(handle->fd, &st) != 0) {
    SetLastError(ErrorCodeOfErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return 0;
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) return Fail(ERROR_NOT_SUPPORTED);
  if (buffer == nullptr && size != 0) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<std::string> path = OpenObjectPath(handle->fd);
  if (!path) return Fail(ERROR_PATH_NOT_FOUND);
  const std::optional<std::u16string> final_path = FinalPathOf(*path);
  if (!final_path) return Fail(ERROR_PATH_NOT_FOUND);
  const auto length = static_cast<DWORD>(final_path->size());
  if (size <= length) {
    SetLastError(ERROR_SUCCESS);
    return length + 1;
  }
  std::memcpy(buffer, final_path->c_str(), (final_path->size() + 1) * sizeof(char16_t));
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace tamrel::platform
