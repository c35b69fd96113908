// Data protection for the current user as values: the Windows calls made the
// way every caller needs them (prompts forbidden, the output copied and the
// system's buffer wiped and released on every way out), with the caller's
// bounds on what goes in and comes out checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "base/encoding.h"
#include "base/error.h"
#include "platform/windows_types.h"

namespace tamrel::platform {

// Bounds on one call, in bytes. The input must be 1 to maxInputBytes long,
// or nothing is called; an output that is missing, empty or over
// maxOutputBytes is refused. Neither goes beyond what a DATA_BLOB can carry.
struct DataProtectionLimits {
  std::size_t maxInputBytes = std::numeric_limits<DWORD>::max();
  std::size_t maxOutputBytes = std::numeric_limits<DWORD>::max();
};

// The input (or the entropy) is out of the caller's bounds; nothing was called.
extern const base::Error ErrDataProtectionInputSize;
// The call succeeded but gave no data, or more than the caller's bound.
extern const base::Error ErrDataProtectionOutputInvalid;

// CryptProtectData for the current user. A failing call gives its
// WinError, code testable.
base::Result<base::Bytes> ProtectForCurrentUser(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> entropy,
                                                const DataProtectionLimits& limits = {});

// CryptUnprotectData for the current user, with the entropy given when the
// blob was made.
base::Result<base::Bytes> UnprotectForCurrentUser(std::span<const std::uint8_t> blob,
                                                  std::span<const std::uint8_t> entropy,
                                                  const DataProtectionLimits& limits = {});

}  // namespace tamrel::platform
