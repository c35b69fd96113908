#include "protocol/random.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/sodium.h"

namespace tamrel::protocol {

namespace {

struct RandomBuffer {
  std::mutex mu;
  std::array<std::uint8_t, randChunkSize> buf{};
  std::size_t pos = randChunkSize;  // used up
};

RandomBuffer& randomBuffer() {
  static RandomBuffer rb;
  return rb;
}

}  // namespace

void bufferedCryptoRand(std::span<std::uint8_t> out) {
  RandomBuffer& rb = randomBuffer();
  std::lock_guard lock(rb.mu);
  while (!out.empty()) {
    if (rb.pos == randChunkSize) {
      base::EnsureSodium();
      randombytes_buf(rb.buf.data(), rb.buf.size());
      rb.pos = 0;
    }
    const std::size_t n = std::min(out.size(), randChunkSize - rb.pos);
    std::copy_n(rb.buf.data() + rb.pos, n, out.data());
    rb.pos += n;
    out = out.subspan(n);
  }
}

}  // namespace tamrel::protocol
