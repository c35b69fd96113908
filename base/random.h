// The project's one random source: the system's CSPRNG through libsodium.
// Every component draws its keys, nonces, masks and padding from here (or
// from a buffer filled from here).
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "base/error.h"

namespace tamrel::base {

// Fills out with random bytes. libsodium's source cannot fail short once the
// library is initialised, so this gives success; callers that keep a
// fallback for a failing source still check it.
Error RandomBytes(std::span<std::uint8_t> out);

// A fast generator for timing jitter and length mixes, where an observer
// must not predict the sequence across runs but nothing secret depends on
// it; seeded from the wall clock's nanoseconds.
std::mt19937_64 NewTimeSeededGenerator();

}  // namespace tamrel::base
