// Process handles and process times: enough to tell a process from a later
// one that got the same ID, by its creation time. A handle from OpenProcess
// is closed with CloseHandle (kernel32.h).
#pragma once

#include "platform/fileapi.h"
#include "platform/windows_types.h"

namespace tamrel::platform {

inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// A handle for the process with ID pid; null with ERROR_INVALID_PARAMETER
// when no such process exists (ID 0 included), as Windows answers.
// inherit must be FALSE: handles are not passed to children here.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit, DWORD pid);

// The creation time of the handle's process as a file time (100 ns units
// since 1601-01-01 UTC), and its kernel and user times (100 ns units).
// The exit time is not kept here and reads as zero; a process that has
// ended reports zero kernel and user time. Needs an access right that
// queries information (ERROR_ACCESS_DENIED without).
BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time, FILETIME* kernel_time,
                     FILETIME* user_time);

}  // namespace tamrel::platform
