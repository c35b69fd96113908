#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/handle_table.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

using fileapi::FileHandle;
using fileapi::LockedRange;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

std::optional<LockedRange> RangeOf(DWORD bytes_low, DWORD bytes_high, const OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return std::nullopt;
  LockedRange range{(static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset,
                    (static_cast<std::uint64_t>(bytes_high) << 32) | bytes_low};
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // A range of no bytes would mean "to the end of the file" to fcntl.
  if (range.length == 0 || range.offset > kMaxOffset) return std::nullopt;
  return range;
}

bool Overlap(const LockedRange& a, const LockedRange& b) {
  return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

int SetLock(int fd, short type, const LockedRange& range, bool wait) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(range.offset);
  // A range past the largest offset reaches as far as any file can.
  lock.l_len = range.length > kMaxOffset - range.offset ? 0 : static_cast<off_t>(range.length);
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high, OVERLAPPED* overlapped) {
  FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  auto range = RangeOf(bytes_low, bytes_high, overlapped);
  if (!range || reserved != 0 || (flags & ~(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const bool exclusive = flags & LOCKFILE_EXCLUSIVE_LOCK;
  // Linux takes a write lock only through a descriptor open for writing.
  if (exclusive && !(handle->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Fail(ERROR_ACCESS_DENIED);
  if (!exclusive && !(handle->access & FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  {
    // The range is claimed before the lock is taken, so that two threads
    // locking through one handle do not both succeed on one open file.
    std::lock_guard lock(handle->locksMutex);
    for (const LockedRange& held : handle->locks) {
      if (Overlap(held, *range)) return Fail(ERROR_LOCK_VIOLATION);
    }
    handle->locks.push_back(*range);
  }
  int err = SetLock(handle->fd, exclusive ? F_WRLCK : F_RDLCK, *range, !(flags & LOCKFILE_FAIL_IMMEDIATELY));
  if (err == 0) return TRUE;
  {
    std::lock_guard lock(handle->locksMutex);
    auto claimed = std::find_if(handle->locks.begin(), handle->locks.end(), [&](const LockedRange& held) {
      return held.offset == range->offset && held.length == range->length;
    });
    handle->locks.erase(claimed);
  }
  return Fail(err == EAGAIN || err == EACCES || err == EDEADLK ? ERROR_LOCK_VIOLATION : ErrorCodeOfErrno(err));
}

BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high, OVERLAPPED* overlapped) {
  FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  auto range = RangeOf(bytes_low, bytes_high, overlapped);
  if (!range || reserved != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(handle->locksMutex);
  auto held = std::find_if(handle->locks.begin(), handle->locks.end(), [&](const LockedRange& locked) {
    return locked.offset == range->offset && locked.length == range->length;
  });
  if (held == handle->locks.end()) return Fail(ERROR_NOT_LOCKED);
  if (int err = SetLock(handle->fd, F_UNLCK, *range, false); err != 0) return Fail(ErrorCodeOfErrno(err));
  handle->locks.erase(held);
  return TRUE;
}

}  // namespace tamrel::platform
