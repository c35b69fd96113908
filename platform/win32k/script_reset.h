// What ResetScript clears, one call per area of the script: each area keeps
// its own state under its own lock.
#pragma once

namespace tamrel::platform::win32k {

void ResetMenus();
void ResetMessageBoxes();
void ResetClipboard();
void ResetNotifyIcons();

}  // namespace tamrel::platform::win32k
