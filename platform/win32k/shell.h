// The implementation side of shell32.dll: the same functions as platform/shellapi.h declares,
// with C++ linkage, for the window system's own libraries. The exported
// functions of shell32.dll forward to these.
#pragma once

#include "platform/shellapi.h"

namespace tamrel::platform::win32k {

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

}  // namespace tamrel::platform::win32k
