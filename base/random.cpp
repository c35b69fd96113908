/*
 * Fills buffers from libsodium, making sure first that it is initialised, and separately seeds a
 * fast non-secret generator from the wall clock.
 */
#include "base/random.h"

#include <sodium.h>

#include "base/clock.h"
#include "base/sodium.h"

namespace tamrel::base {

Error RandomBytes(std::span<std::uint8_t> out) {
  EnsureSodium();
  randombytes_buf(out.data(), out.size());
  return {};
}

std::mt19937_64 NewTimeSeededGenerator() {
  return std::mt19937_64(static_cast<std::uint64_t>(UnixNanos(RealClock().WallNow())));
}

}  // namespace tamrel::base
