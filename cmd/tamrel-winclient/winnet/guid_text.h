// Adapter GUID texts: the form Windows shows ("{8A3C5B1E-2F4D-...}", upper
// case, braced) and the forms a recorded GUID may come in. A recorded GUID
// that cannot be read back to a real adapter GUID means the record is from
// an older or unknown owner, whose network state is kept for recovery.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "wintun/names.h"

namespace tamrel::winclient {

// "legacy/unknown adapter ownership; recovery state retained"
extern const base::Error errLegacyAdapterOwnership;

// The GUID as Windows shows it: braced, upper case, digits in text order.
std::string windowsGUIDText(const wintun::GUIDBytes& guid);

// Blanks and any number of braces around five dash-separated groups of 8, 4,
// 4, 4 and 12 hex digits in either case; anything else is "invalid windows
// guid text".
base::Result<wintun::GUIDBytes> unWindowsGUIDText(std::string_view text);

// The Windows form of a recorded adapter GUID; errLegacyAdapterOwnership
// when it does not read or is the all-zero GUID.
base::Result<std::string> canonicalWinAdapterGUID(std::string_view text);

}  // namespace tamrel::winclient
