#include "platform/fileapi/remove_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/fileapi/handle_table.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

// ERROR_DIRECTORY: the name is not a directory.
constexpr DWORD kErrorDirectory = 267;

BOOL Finish(DWORD code) {
  SetLastError(code);
  return code == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

BOOL RemoveDirectoryW(LPCWSTR path_name) {
  std::optional<std::string> path = path_name ? LinuxPathOf(path_name) : std::nullopt;
  if (!path) return Finish(ERROR_INVALID_NAME);
  struct stat st {};
  if (lstat(path->c_str(), &st) != 0) return Finish(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorCodeOfErrno(errno));
  if (!S_ISDIR(st.st_mode)) return Finish(kErrorDirectory);
  return Finish(fileapi::WithDeleteShared({fileapi::FileId{st.st_dev, st.st_ino}}, [&] {
    if (rmdir(path->c_str()) == 0) return ERROR_SUCCESS;
    return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorCodeOfErrno(errno);
  }));
}

}  // namespace tamrel::platform
