#include "platform/fileapi/handle_table.h"

#include <unistd.h>

#include <unordered_set>

#include "platform/file_handles.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"

namespace tamrel::platform::fileapi {

namespace {

constexpr ACCESS_MASK kDataRead = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK kDataWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr ACCESS_MASK kShared = kDataRead | kDataWrite | DELETE;

struct Table {
  std::mutex mutex;
  std::unordered_set<FileHandle*> open;
};

Table& Handles() {
  static Table table;
  return table;
}

// Whether a handle with access and share may be open next to other: each
// must share what the other uses. A handle for metadata only (attributes,
// the security descriptor) takes no part, as on Windows.
bool Compatible(const FileHandle& other, ACCESS_MASK access, DWORD share) {
  if (!(access & kShared) || !(other.access & kShared)) return true;
  auto allows = [](ACCESS_MASK used, DWORD shared) {
    return (!(used & kDataRead) || (shared & FILE_SHARE_READ)) &&
           (!(used & kDataWrite) || (shared & FILE_SHARE_WRITE)) && (!(used & DELETE) || (shared & FILE_SHARE_DELETE));
  };
  return allows(access, other.share) && allows(other.access, share);
}

}  // namespace

ACCESS_MASK FileRightsOf(ACCESS_MASK access) {
  ACCESS_MASK rights = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) rights |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) rights |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) rights |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) rights |= FILE_ALL_ACCESS;
  return rights;
}

std::expected<HANDLE, DWORD> RegisterHandle(std::unique_ptr<FileHandle> handle) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  for (const FileHandle* other : table.open) {
    if (other->device == handle->device && other->inode == handle->inode &&
        !Compatible(*other, handle->access, handle->share)) {
      return std::unexpected(ERROR_SHARING_VIOLATION);
    }
  }
  // From the first file on, CloseHandle closes files too.
  static std::once_flag closerRegistered;
  std::call_once(closerRegistered, [] { RegisterHandleCloser(&CloseFileHandle); });
  FileHandle* raw = handle.release();
  table.open.insert(raw);
  return raw;
}

FileHandle* HandleOf(HANDLE value) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  auto* handle = static_cast<FileHandle*>(value);
  if (!table.open.contains(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

BOOL CloseFileHandle(HANDLE value) {
  std::unique_ptr<FileHandle> handle;
  {
    Table& table = Handles();
    std::lock_guard lock(table.mutex);
    auto* raw = static_cast<FileHandle*>(value);
    if (table.open.erase(raw) == 0) return FALSE;
    handle.reset(raw);
  }
  // Closing the only descriptor of the open file also drops its locks.
  close(handle->fd);
  return TRUE;
}

DWORD WithDeleteShared(std::initializer_list<FileId> files, const std::function<DWORD()>& rename_or_unlink) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  for (const FileId& file : files) {
    if (file.inode == 0) continue;
    for (const FileHandle* other : table.open) {
      if (other->device == file.device && other->inode == file.inode && (other->access & kShared) &&
          !(other->share & FILE_SHARE_DELETE)) {
        return ERROR_SHARING_VIOLATION;
      }
    }
  }
  return rename_or_unlink();
}

}  // namespace tamrel::platform::fileapi

namespace tamrel::platform {

std::optional<OpenFileView> OpenFileOf(HANDLE file) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return std::nullopt;
  return OpenFileView{.fd = handle->fd, .access = handle->access};
}


}  // namespace tamrel::platform
