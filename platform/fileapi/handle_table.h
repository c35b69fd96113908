// The process's open file handles: validation of handle values, the share
// modes among them, and the byte ranges each has locked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/winnt_security.h"

namespace tamrel::platform::fileapi {

struct LockedRange {
  std::uint64_t offset;
  std::uint64_t length;
};

struct FileHandle {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  ACCESS_MASK access = 0;  // generic rights mapped to file rights
  DWORD share = 0;
  bool reparsePoint = false;  // a symbolic link opened itself

  std::mutex locksMutex;
  std::vector<LockedRange> locks;  // guarded by locksMutex
};

// Generic rights as the file rights they stand for.
ACCESS_MASK FileRightsOf(ACCESS_MASK access);

// Adds handle unless its access or share mode conflicts with a handle
// already open on the same file; gives it or ERROR_SHARING_VIOLATION.
std::expected<HANDLE, DWORD> RegisterHandle(std::unique_ptr<FileHandle> handle);

// The handle behind a value, or null with ERROR_INVALID_HANDLE set.
FileHandle* HandleOf(HANDLE value);

// Closes the handle and removes it: kernel32's CloseHandle asks this first;
// FALSE when it is not a file handle.
BOOL CloseFileHandle(HANDLE value);

struct FileId {
  dev_t device;
  ino_t inode;  // 0: no file
};

// Runs rename_or_unlink while no handle can be opened, unless a handle open
// on one of files does not share delete access; then gives
// ERROR_SHARING_VIOLATION.
DWORD WithDeleteShared(std::initializer_list<FileId> files, const std::function<DWORD()>& rename_or_unlink);

}  // namespace tamrel::platform::fileapi
