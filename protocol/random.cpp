#include "protocol/random.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "base/sodium.h"

namespace tamrel::protocol {

namespace {

// One buffer per thread: frames of a batch are sealed on several threads at
// once, and a shared buffer's lock was what kept batches from scaling.
struct RandomBuffer {
  std::array<std::uint8_t, randChunkSize> buf{};
  std::size_t pos = randChunkSize;  // used up
};

}  // namespace

void bufferedCryptoRand(std::span<std::uint8_t> out) {
  thread_local RandomBuffer rb;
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
