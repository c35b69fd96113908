// The C exports of "kernel32.dll" (platform/winbase.h), with default
// visibility, so GetProcAddress on this library finds them by their Windows
// names. Each forwards to the C++ form in platform/kernel32.h.

#include "platform/kernel32.h"
#include "platform/winbase.h"

#pragma GCC visibility push(default)
namespace tamrel::platform::win32 {

HMODULE GetModuleHandleW(LPCWSTR module_name) { return platform::GetModuleHandleW(module_name); }
DWORD GetCurrentThreadId() { return platform::GetCurrentThreadId(); }
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) { return platform::GlobalAlloc(flags, bytes); }
void* GlobalLock(HGLOBAL memory) { return platform::GlobalLock(memory); }
BOOL GlobalUnlock(HGLOBAL memory) { return platform::GlobalUnlock(memory); }
HGLOBAL GlobalFree(HGLOBAL memory) { return platform::GlobalFree(memory); }
std::size_t GlobalSize(HGLOBAL memory) { return platform::GlobalSize(memory); }
DWORD GetLastError() { return platform::GetLastError(); }
void SetLastError(DWORD code) { platform::SetLastError(code); }

}  // namespace tamrel::platform::win32
#pragma GCC visibility pop
