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
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0;
inline constexpr DWORD FILE_TYPE_DISK = 0x1;
inline constexpr DWORD FILE_TYPE_CHAR = 0x2;
inline constexpr DWORD FILE_TYPE_PIPE = 0x3;

// GetFinalPathNameByHandleW's forms: the normalised name with the drive
// letter is the one kept.
inline constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
inline constexpr DWORD VOLUME_NAME_DOS = 0x0;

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
// reports FILE_ATTRIBUTE_REPARSE_POINT. FILE_FLAG_SEQUENTIAL_SCAN is a hint
// and changes nothing here. FILE_ATTRIBUTE_* bits other than NORMAL, and
// flags other than the four above, are not supported. Gives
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

// FILE_TYPE_DISK for a file, a directory or a link opened itself;
// FILE_TYPE_CHAR for a character device, FILE_TYPE_PIPE for a pipe or a
// socket. FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE for anything that is
// not a handle of CreateFileW.
DWORD GetFileType(HANDLE file);

// The path of the object the handle has open now (after any rename of it or
// of its directories), in the form "\\?\C:\dir\name", with links resolved
// except a link opened itself. Gives the length without the terminating zero
// when buffer (of size characters) holds it, else the size needed with it.
// Only FILE_NAME_NORMALIZED | VOLUME_NAME_DOS (0) is supported
// (ERROR_NOT_SUPPORTED otherwise); an object outside every drive gives 0 with
// ERROR_PATH_NOT_FOUND.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);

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

// The folder at which the volume holding file_name is mounted, as a drive
// path ending in "\" ("C:\" unless another file system is mounted inside
// the drive); the path need not exist beyond its nearest existing folder.
// ERROR_FILENAME_EXCED_RANGE when the buffer is too short.
BOOL GetVolumePathNameW(LPCWSTR file_name, LPWSTR volume_path_name, DWORD buffer_length);

inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
inline constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;

// The volume mounted at root_path_name (a path ending in "\"). A file system
// that keeps files' descriptors (user extended attributes) reports
// FILE_PERSISTENT_ACLS and the name "NTFS"; one that cannot (FAT, ramfs)
// reports neither and the name "FAT". Every out-parameter may be null.
BOOL GetVolumeInformationW(LPCWSTR root_path_name, LPWSTR volume_name_buffer, DWORD volume_name_size,
                           DWORD* volume_serial_number, DWORD* maximum_component_length, DWORD* file_system_flags,
                           LPWSTR file_system_name_buffer, DWORD file_system_name_size);

// A handle made by CreateFileW is closed with kernel32's CloseHandle, which
// releases its locks and share claims.

}  // namespace tamrel::platform
