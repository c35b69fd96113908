// The calls of "kernel32.dll" that a window program binds by name: its own
// module, the calling thread, global memory for the clipboard and the last
// error. They are exported with C linkage by the one kernel32 library the
// program already has loaded (platform/kernel32), so the last error a bound
// call reads is the one every stand-in library sets.
#pragma once

#include <cstddef>

#include "platform/windef.h"

namespace tamrel::platform {

namespace win32 {
extern "C" {
HMODULE GetModuleHandleW(LPCWSTR module_name);
DWORD GetCurrentThreadId();
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);
std::size_t GlobalSize(HGLOBAL memory);
DWORD GetLastError();
void SetLastError(DWORD code);
}  // extern "C"
}  // namespace win32

}  // namespace tamrel::platform
