// The program's usage text: the build number, the commands, the uninstall
// mode, the flags by command, and what the program needs of the machine.
#pragma once

#include <string>

namespace tamrel::winclient {

// The whole text, ending in a line end.
std::string usageText();

}  // namespace tamrel::winclient
