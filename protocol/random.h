// Random bytes for frame padding and engine prefixes, drawn from a 1024-byte
// buffer per thread that is refilled from the system's CSPRNG in one call, so
// a frame costs no system call for its pad. Every byte is handed out once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamrel::protocol {

inline constexpr std::size_t randChunkSize = 1024;

// Fills out; libsodium's source cannot fail short, so neither can this.
void bufferedCryptoRand(std::span<std::uint8_t> out);

// The random source of frames.
inline void fillRandom(std::span<std::uint8_t> out) { bufferedCryptoRand(out); }

}  // namespace tamrel::protocol
