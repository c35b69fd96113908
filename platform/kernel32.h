// The thread's last error and the waitable objects (events, descriptor
// readiness) that every stand-in library shares. They live in one shared
// library, as on Windows, so that a code set by a stand-in library is the one
// the caller reads back with GetLastError.
#pragma once

#include "platform/windows_types.h"

namespace tamrel::platform {

DWORD GetLastError();
void SetLastError(DWORD code);

// An unnamed manual-reset event (the only kind the system uses); other kinds
// fail with ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(void* security_attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
// Closes an event made by CreateEventW, or a handle of a stand-in library
// that registered its closer.
BOOL CloseHandle(HANDLE handle);

// Frees a block that a stand-in library handed out (a descriptor, a SID, a
// text, a protected blob). Blocks come from malloc. Gives null.
HLOCAL LocalFree(HLOCAL memory);

// For stand-ins whose handles CloseHandle closes too (files, processes):
// each closer is asked in turn for every handle; it closes one of its own and
// gives TRUE, or gives FALSE for one it does not know, and kernel32 looks for
// the handle among its own last. At most kMaxHandleClosers closers, each
// registered once.
using HandleCloser = BOOL (*)(HANDLE handle);
inline constexpr int kMaxHandleClosers = 8;
void RegisterHandleCloser(HandleCloser closer);

// Waits until one object is signalled (wait_all must be FALSE) and gives
// WAIT_OBJECT_0 plus the lowest signalled index, WAIT_TIMEOUT, or WAIT_FAILED
// with the last error set.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// For stand-in libraries: a waitable handle that is signalled while fd is
// readable (or has failed), the Linux shape of a driver's wait event. The
// creator keeps fd open and frees the handle with FreeDescriptorWaitHandle.
HANDLE NewDescriptorWaitHandle(int fd);
void FreeDescriptorWaitHandle(HANDLE handle);

}  // namespace tamrel::platform
