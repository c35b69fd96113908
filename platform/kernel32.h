// The thread's last error and the waitable objects (events, descriptor
// readiness) that every stand-in library shares. They live in one shared
// library, as on Windows, so that a code set by a stand-in library is the one
// the caller reads back with GetLastError.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/windef.h"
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

// The module of a loaded library, without taking a reference: the program
// itself for null, this library for "kernel32.dll" (IsKernel32Name), else a
// library of the system directory that is already loaded; null with
// ERROR_MOD_NOT_FOUND when there is none.
HMODULE GetModuleHandleW(LPCWSTR module_name);

// Whether name is this library's Windows file name, "kernel32.dll" in any
// letter case (Windows file names ignore case).
bool IsKernel32Name(std::u16string_view name);

// This library as a module, with one more reference that dlclose (the
// loader's FreeLibrary) gives back; null with ERROR_MOD_NOT_FOUND if it cannot
// be named. A program that binds "kernel32.dll" by name gets this one, never
// a second copy, so one last-error store serves every bound call.
HMODULE ReferenceKernel32Module();

// The Linux thread id (gettid), as the window system keys its threads.
DWORD GetCurrentThreadId();

// Global memory, the blocks the clipboard takes over. A GMEM_FIXED block is
// its own address; a GMEM_MOVEABLE one is an opaque handle that GlobalLock
// turns into the address and counts locks on. Handles are never reused, so a
// freed one fails with ERROR_INVALID_HANDLE.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when this
// unlock ends the last lock, with ERROR_NOT_LOCKED when none was held.
BOOL GlobalUnlock(HGLOBAL memory);
// Null on success; the handle itself with ERROR_INVALID_HANDLE otherwise.
HGLOBAL GlobalFree(HGLOBAL memory);
std::size_t GlobalSize(HGLOBAL memory);
// The lock count in the low byte, or GMEM_INVALID_HANDLE for a handle that
// is no block.
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
UINT GlobalFlags(HGLOBAL memory);

}  // namespace tamrel::platform
