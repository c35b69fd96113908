// Random bytes for frame padding and engine prefixes, drawn from a 1024-byte
// buffer per thread that is refilled from the project's random source
// (base::RandomBytes) in one call, so a frame costs no system call for its
// pad. Every byte is handed out once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace tamrel::protocol {

inline constexpr std::size_t randChunkSize = 1024;

// Fills out, refilling the buffer from base::RandomBytes; a failed refill is
// returned, out is then only partly filled and the buffer stays used up.
base::Error bufferedCryptoRand(std::span<std::uint8_t> out);

// The random source of frames.
inline base::Error fillRandom(std::span<std::uint8_t> out) { return bufferedCryptoRand(out); }

}  // namespace tamrel::protocol
