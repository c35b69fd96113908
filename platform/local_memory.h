// The memory that the security calls hand out (descriptors, SIDs, texts),
// which the caller gives back with kernel32's LocalFree as on Windows.
#pragma once

#include <span>

#include "platform/kernel32.h"
#include "platform/winnt_security.h"

namespace tamrel::platform {

// For the stand-ins: a new block holding bytes (null when out of memory).
HLOCAL LocalAllocCopy(std::span<const BYTE> bytes);

}  // namespace tamrel::platform
