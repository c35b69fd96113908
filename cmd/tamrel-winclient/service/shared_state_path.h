// Which directory is the machine-wide one that the background service
// shares with the desktop front end. Files there get the access rules of
// the IPC files; files anywhere else are written and read plainly.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

inline constexpr std::string_view sharedWinStateDir = "C:\\ProgramData\\Tamrel\\winclient";

// Whether the directory of the file at path (a Windows path text) is the
// shared state directory: C:\ProgramData\Tamrel\winclient, or
// %ProgramData%\Tamrel\winclient when ProgramData is set, compared once
// cleaned and without regard to letter case.
bool sharedWinStatePath(std::string_view path);

// The lexical clean of a Windows path: "/" becomes "\", repeated separators
// collapse, "." and ".." are resolved, no trailing separator except a root.
std::string cleanWindowsPath(std::string_view path);

// The directory part of a Windows path, cleaned.
std::string windowsPathDir(std::string_view path);

}  // namespace tamrel::winclient
