// The shell calls the desktop front end makes: the path of a system folder
// and ShellExecuteExW, which starts a program through a verb (here "runas",
// the elevation prompt). No shell exists on this host: a launch goes to the
// launcher installed with SetShellLauncher (shell_launcher.h), which tests
// replace with a recording one; with none installed every launch fails with
// ERROR_NOT_SUPPORTED.
#pragma once

#include <cstdint>

#include "platform/user32.h"
#include "platform/windows_types.h"
#include "platform/winreg.h"

namespace tamrel::platform {

using HRESULT = std::int32_t;
using HINSTANCE = void*;
using ULONG = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

inline constexpr UINT MAX_PATH = 260;

inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;

inline constexpr int SW_SHOWNORMAL = 1;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;  // with hMonitor, a union on Windows; neither is used
  HANDLE hProcess;
};

// The folder's path (drive form, without a trailing backslash) into path,
// which holds MAX_PATH characters. Only CSIDL_PROGRAM_FILES with
// SHGFP_TYPE_CURRENT is known; anything else is E_INVALIDARG.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// Starts lpFile with lpVerb through the installed launcher. TRUE on success,
// with hProcess set when SEE_MASK_NOCLOSEPROCESS asked for it and the
// launcher reports a process (the caller closes it with CloseHandle); FALSE
// with the last error set otherwise (ERROR_CANCELLED when the user declined
// the elevation prompt). cbSize must be sizeof(SHELLEXECUTEINFOW).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

}  // namespace tamrel::platform
