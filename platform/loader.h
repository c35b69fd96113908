// Run-time binding of the system's libraries by name. As on Windows with the
// search restricted to the system directory, a library is only ever taken
// from there: never from the program's folder, the working directory or a
// search path. Here the "system directory" is a setting, so tests and hosts
// can point it at the folder that holds the stand-in libraries.
#pragma once

#include <string>

#include "platform/windows_types.h"

namespace tamrel::platform {

// The environment variable that names the system directory, and its default.
inline constexpr const char* kSystemDirectoryVariable = "TAMREL_SYSTEM_DIR";
inline constexpr const char* kDefaultSystemDirectory = "/usr/lib/tamrel/system32";

// The configured system directory, read at each call (kept in the kernel32
// library, which names the system directory's loaded modules too).
std::string SystemDirectory();

// Loads the library file name (a plain file name) from the system directory;
// "kernel32.dll", in any letter case, is the kernel32 library the program
// already has, with one more reference (never a file of the system
// directory). flags must be LOAD_LIBRARY_SEARCH_SYSTEM32 and file null. On
// failure gives null and sets the last error: ERROR_MOD_NOT_FOUND when the
// file is not there, ERROR_BAD_EXE_FORMAT when it cannot be loaded,
// ERROR_INVALID_PARAMETER for a name with a path in it, a relative system
// directory or other flags.
HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);

// The address of an exported function; null with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, const char* proc_name);

// Releases a module LoadLibraryExW gave; FALSE with ERROR_INVALID_HANDLE for
// null or a module the loader refuses to release.
BOOL FreeLibrary(HMODULE module);

}  // namespace tamrel::platform
