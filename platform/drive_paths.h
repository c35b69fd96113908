// Windows path texts on Linux, in one place: drive X's folder is
// "<drive root>/x" (the drive letter lower-cased), with the drive root taken
// from TAMREL_DRIVE_ROOT (default "/") at each call. Code above the platform
// layer keeps Windows paths and checks them as Windows texts; only the
// stand-ins turn them into Linux paths. Names stay case-sensitive: Linux
// finds "C:\ProgramData" but not "c:\programdata" for the same folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::platform {

inline constexpr const char* kDriveRootVariable = "TAMREL_DRIVE_ROOT";
inline constexpr const char* kDefaultDriveRoot = "/";

// The configured drive root, without a trailing slash ("" for "/").
std::string DriveRoot();

// "C:\a\b", "c:/a/b" or "\\?\C:\a\b" as a Linux path; "." and ".." are
// resolved within the drive, so no path leaves it. Nothing for a text that is
// not an absolute drive path or names a file Windows could not have (a
// component with one of <>:"|?* or a control character).
std::optional<std::string> LinuxPathOf(std::u16string_view windows_path);

// A path as this host finds it: a drive path (UTF-8) through LinuxPathOf,
// any other text (a path of this machine already) unchanged.
std::string HostPathOf(std::string_view path);

// dir joined with name: with "\" when dir is a drive path, so that checks
// above the layer still compare Windows texts, else with "/".
std::string JoinHostPath(std::string_view dir, std::string_view name);

// The drive path of a Linux path under the drive root ("C:\a\b"), or nothing.
std::optional<std::u16string> WindowsPathOf(std::string_view linux_path);

// The final-path form of WindowsPathOf, as GetFinalPathNameByHandleW gives
// it: "\\?\C:\a\b".
std::optional<std::u16string> FinalPathOf(std::string_view linux_path);

// The folders the system finds by name, in drive form.
enum class KnownFolder { kProgramData, kProgramFiles, kSystem };
std::u16string KnownFolderPath(KnownFolder folder);

// The current user's folder of local application data as the profile holds
// it, which the environment's LOCALAPPDATA carries here; nothing when unset.
std::optional<std::u16string> LocalAppDataFolderPath();

}  // namespace tamrel::platform
