#include "transport/cells/cell_frames.h"

#include <mutex>

namespace tamrel::transport {
namespace {

// Idle buffers kept per class: enough for a receive step's worth of frames
// on several connections, without holding on to a burst's peak for ever.
constexpr std::size_t framePoolMaxIdle = 256;

struct FramePool {
  std::mutex mu;
  std::vector<FrameBuffer> free;
};

std::array<FramePool, frameClasses.size()>& framePools() {
  static std::array<FramePool, frameClasses.size()> pools;
  return pools;
}

}  // namespace

FrameBuffer frameGet(std::size_t n) {
  for (std::size_t i = 0; i < frameClasses.size(); ++i) {
    if (n > frameClasses[i]) continue;
    FramePool& pool = framePools()[i];
    FrameBuffer buffer;
    {
      std::lock_guard lock(pool.mu);
      if (!pool.free.empty()) {
        buffer = std::move(pool.free.back());
        pool.free.pop_back();
      }
    }
    if (buffer.capacity() != frameClasses[i]) buffer.reserve(frameClasses[i]);
    buffer.resize(n);
    return buffer;
  }
  return FrameBuffer(n);
}

void framePut(FrameBuffer buffer) {
  for (std::size_t i = 0; i < frameClasses.size(); ++i) {
    if (buffer.capacity() != frameClasses[i]) continue;
    FramePool& pool = framePools()[i];
    std::lock_guard lock(pool.mu);
    // The buffer keeps its length, so that a later frameGet only zeroes
    // what a longer frame adds.
    if (pool.free.size() < framePoolMaxIdle) pool.free.push_back(std::move(buffer));
    return;
  }
}

}  // namespace tamrel::transport
