#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_security.h"
#include "platform/fileapi.h"
#include "platform/fileapi/handle_table.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

FILETIME FileTimeOf(const timespec& time) {
  std::uint64_t ticks = kUnixEpochAsFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ULL +
                        static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::optional<off_t> OffsetOf(const OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return std::nullopt;
  return static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  if (information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st {};
  if (fstat(handle->fd, &st) != 0) return Fail(ErrorCodeOfErrno(errno));
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  auto size = static_cast<std::uint64_t>(S_ISREG(st.st_mode) ? st.st_size : 0);
  auto index = static_cast<std::uint64_t>(st.st_ino);
  *information = BY_HANDLE_FILE_INFORMATION{
      .dwFileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes,
      // Linux keeps no birth time in struct stat; the change time stands in.
      .ftCreationTime = FileTimeOf(st.st_ctim),
      .ftLastAccessTime = FileTimeOf(st.st_atim),
      .ftLastWriteTime = FileTimeOf(st.st_mtim),
      .dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev),
      .nFileSizeHigh = static_cast<DWORD>(size >> 32),
      .nFileSizeLow = static_cast<DWORD>(size),
      .nNumberOfLinks = static_cast<DWORD>(st.st_nlink),
      .nFileIndexHigh = static_cast<DWORD>(index >> 32),
      .nFileIndexLow = static_cast<DWORD>(index),
  };
  return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read, OVERLAPPED* overlapped) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  if (!(handle->access & FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && bytes_to_read != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<off_t> offset = OffsetOf(overlapped);
  ssize_t got;
  do {
    got = offset ? pread(handle->fd, buffer, bytes_to_read, *offset) : read(handle->fd, buffer, bytes_to_read);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(ErrorCodeOfErrno(errno));
  if (bytes_read != nullptr) *bytes_read = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, OVERLAPPED* overlapped) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  if (!(handle->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && bytes_to_write != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<off_t> offset = OffsetOf(overlapped);
  const auto* bytes = static_cast<const BYTE*>(buffer);
  DWORD done = 0;
  // A write to a file on Windows completes whole or fails; so does this.
  while (done < bytes_to_write) {
    std::size_t left = bytes_to_write - done;
    ssize_t put =
        offset ? pwrite(handle->fd, bytes + done, left, *offset + done) : write(handle->fd, bytes + done, left);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (bytes_written != nullptr) *bytes_written = done;
      return Fail(ErrorCodeOfErrno(errno));
    }
    done += static_cast<DWORD>(put);
  }
  if (bytes_written != nullptr) *bytes_written = done;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  fileapi::FileHandle* handle = fileapi::HandleOf(file);
  if (handle == nullptr) return FALSE;
  if (!(handle->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(handle->fd) != 0) return Fail(ErrorCodeOfErrno(errno));
  return TRUE;
}

}  // namespace tamrel::platform
