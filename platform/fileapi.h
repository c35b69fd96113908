// Files by Windows path and handle: CreateFileW with access, share mode,
// disposition and flags, file information, replace-and-flush moves, deletion,
// byte-range locks, reads and writes; directories made with a descriptor and
// the type of a drive. Paths are drive paths (drive_paths.h).
// Share modes are honoured among this process's handles; across processes the
// Linux permissions that a file's security descriptor sets stand in for them
// (file_security.h). Byte-range locks are open-file-description locks, so two
// handles of one process conflict as on Windows.
#pragma once

#include <cstdint>

#include "platform/winnt_security.h"

namespace tamrel::platform {

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

struct OVERLAPPED {
  std::uintptr_t Internal;
  std::uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

using UINT = std::uint32_t;

inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_FIXED = 3;

inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

// Opens or creates a file or (with FILE_FLAG_BACKUP_SEMANTICS) a directory.
// security_attributes, when given for a file this call creates, carry its
// descriptor; ERROR_NOT_SUPPORTED when the file system cannot keep it.
// With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link is opened itself and
// reports FILE_ATTRIBUTE_REPARSE_POINT. FILE_ATTRIBUTE_* bits other than
// NORMAL, and flags other than the three above, are not supported. Gives
// INVALID_HANDLE_VALUE with the last error set on failure; success on an
// existing file with CREATE_ALWAYS or OPEN_ALWAYS sets ERROR_ALREADY_EXISTS.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, SECURITY_ATTRIBUTES* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);

// Makes a directory; attributes, when given, carry its descriptor, which it
// has from the start: nobody else can use the directory before it is kept.
// ERROR_ALREADY_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND when its
// parent is missing, ERROR_ACCESS_DENIED when the parent refuses a new entry.
BOOL CreateDirectoryW(LPCWSTR path_name, SECURITY_ATTRIBUTES* security_attributes);

// DRIVE_FIXED for the root ("X:\") of a drive whose folder is there under the
// drive root, DRIVE_NO_ROOT_DIR for any other text.
UINT GetDriveTypeW(LPCWSTR root_path_name);

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, OVERLAPPED* overlapped);
BOOL FlushFileBuffers(HANDLE file);

// Renames a file. MOVEFILE_WRITE_THROUGH flushes the file before the rename
// and its directories after it, so the move survives a crash once it returns.
BOOL MoveFileExW(LPCWSTR existing_file_name, LPCWSTR new_file_name, DWORD flags);
BOOL DeleteFileW(LPCWSTR file_name);

// Byte-range locks of one open file; overlapped carries the offset (its
// event is not used: a lock without LOCKFILE_FAIL_IMMEDIATELY waits).
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high, OVERLAPPED* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high, OVERLAPPED* overlapped);

// A handle made by CreateFileW is closed with kernel32's CloseHandle, which
// releases its locks and share claims.

}  // namespace tamrel::platform
