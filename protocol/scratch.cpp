#include "protocol/scratch.h"

#include "base/bytes.h"

namespace tamrel::protocol {

namespace {

// Each thread keeps its own few buffers: sealing takes and returns a buffer on
// the same thread, so batch workers never contend for a shared pool.
constexpr std::size_t kPooledPerThread = 4;

struct ThreadPool {
  std::vector<std::vector<std::uint8_t>> free;
};

ThreadPool& threadPool() {
  thread_local ThreadPool pool;
  return pool;
}

}  // namespace

std::vector<std::uint8_t> getScratch(std::size_t n) {
  ThreadPool& pool = threadPool();
  std::vector<std::uint8_t> buf;
  if (!pool.free.empty()) {
    buf = std::move(pool.free.back());
    pool.free.pop_back();
  }
  if (buf.capacity() < n) {
    // Too small to keep: drop it and allocate exactly what is asked.
    std::vector<std::uint8_t>().swap(buf);
    buf.reserve(n);
  }
  buf.resize(n);
  return buf;
}

void putScratch(std::vector<std::uint8_t>&& buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > scratchMaxCap) return;
  base::Wipe(buffer);
  buffer.clear();
  ThreadPool& pool = threadPool();
  if (pool.free.size() < kPooledPerThread) pool.free.push_back(std::move(buffer));
}

}  // namespace tamrel::protocol
