/*
 * Clears each area of the script's state in turn, from menus to notification icons.
 */
#include "platform/win32k/script_control.h"

#include "platform/win32k/script_reset.h"

namespace tamrel::platform::win32k {

void ResetScript() {
  ResetMenus();
  ResetMessageBoxes();
  ResetClipboard();
  ResetNotifyIcons();
}

}  // namespace tamrel::platform::win32k
