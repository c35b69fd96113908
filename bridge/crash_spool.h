// The crash spool: a small file of crash records, one JSON line each, oldest
// first, kept to a bounded number of records and bytes. The directory may
// sit where other local users can write, so the directory and the file are
// opened without following links and refused unless this user owns them,
// and every rewrite goes to a new file that is renamed over the spool.
// Nothing here fails its caller: each failure is logged and the work stops.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::bridge {

inline constexpr std::string_view crashSpoolFileName = "crash-spool.jsonl";
inline constexpr std::string_view crashSpoolDirName = "tamrel-crash-spool";
inline constexpr std::size_t crashSpoolMaxEntries = 20;
// A line counts its bytes and its line feed.
inline constexpr std::size_t crashSpoolMaxBytes = 1048576;

// The system's temporary directory (TMPDIR, else /tmp) joined with
// crashSpoolDirName.
std::string defaultCrashSpoolDir();

// Creates dir (0700, parents too) and the spool (0600) as needed, appends
// line and a line feed, then trims the spool: lines that are not records
// go, then the oldest while more than crashSpoolMaxEntries or
// crashSpoolMaxBytes remain, never the last one.
void appendCrashSpool(const std::string& dir, std::string_view line);

// Removes the first line of dir's spool equal to line, byte for byte; a
// spool without such a line is left untouched.
void removeCrashSpoolLine(const std::string& dir, std::string_view line);

}  // namespace tamrel::bridge
