#include "protocol/random.h"

#include <algorithm>
#include <array>

#include "base/random.h"

namespace tamrel::protocol {

namespace {

// One buffer per thread: frames of a batch are sealed on several threads at
// once, and a shared buffer's lock was what kept batches from scaling.
struct RandomBuffer {
  std::array<std::uint8_t, randChunkSize> buf{};
  std::size_t pos = randChunkSize;  // used up
};

}  // namespace

base::Error bufferedCryptoRand(std::span<std::uint8_t> out) {
  thread_local RandomBuffer rb;
  while (!out.empty()) {
    if (rb.pos == randChunkSize) {
      if (base::Error err = base::RandomBytes(rb.buf)) return err;
      rb.pos = 0;
    }
    const std::size_t n = std::min(out.size(), randChunkSize - rb.pos);
    std::copy_n(rb.buf.data() + rb.pos, n, out.data());
    rb.pos += n;
    out = out.subspan(n);
  }
  return {};
}

}  // namespace tamrel::protocol
