#include "base/random.h"

#include <sodium.h>

#include "base/sodium.h"

namespace tamrel::base {

Error RandomBytes(std::span<std::uint8_t> out) {
  EnsureSodium();
  randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace tamrel::base
