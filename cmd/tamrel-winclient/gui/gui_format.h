// The one number format of the single-window GUI: byte counts in binary
// units, with a fixed number of decimals rounded half up. Pure functions,
// callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tamrel::winclient {

// "1023 B", "1.5 KiB", "5.5 MiB", "1.00 GiB", "1.00 TiB"; the unit changes at
// the exact powers of 1024, so 2^20 − 1 bytes print as "1024.0 KiB".
std::string formatBytesGiB(std::uint64_t bytes);

// value / divisor rounded half up to decimals places, the fraction padded
// with leading zeros to decimals digits ("1.05", never "1.5"). Exact for
// every 64-bit value; divisor must not be 0.
std::string fixed(std::uint64_t value, std::uint64_t divisor, unsigned decimals);

}  // namespace tamrel::winclient
