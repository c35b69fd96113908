// The exported functions of the stand-in "shell32.dll": each forwards to the window
// system's implementation in platform/win32k/shell.h.

#include "platform/shellapi.h"
#include "platform/win32k/shell.h"

#pragma GCC visibility push(default)
namespace tamrel::platform::win32 {

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) { return win32k::Shell_NotifyIconW(message, data); }

}  // namespace tamrel::platform::win32
#pragma GCC visibility pop
