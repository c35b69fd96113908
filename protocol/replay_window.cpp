#include "protocol/replay_window.h"

#include <algorithm>

namespace tamrel::protocol {

ReplayWindow::ReplayWindow(std::size_t size) : size_(std::clamp<std::size_t>(size, 1, maxWindowSize)) {}

std::unique_ptr<ReplayWindow> NewReplayWindow(std::size_t size) { return std::make_unique<ReplayWindow>(size); }

// Bit k stands for hi − k: moving hi up by d moves every bit d places up.
void ReplayWindow::shift(std::uint64_t d) {
  if (d >= maxWindowSize) {
    seen_.fill(0);
    return;
  }
  const std::size_t w = static_cast<std::size_t>(d / 64);
  const unsigned b = static_cast<unsigned>(d % 64);
  if (w == 0) {
    // The usual case, the next frame in order: a shift within words.
    for (std::size_t i = kWords - 1; i > 0; --i) seen_[i] = (seen_[i] << b) | (seen_[i - 1] >> (64 - b));
    seen_[0] <<= b;
    return;
  }
  for (std::size_t i = kWords; i-- > 0;) {
    std::uint64_t v = 0;
    if (i >= w) {
      v = seen_[i - w] << b;
      if (b > 0 && i >= w + 1) v |= seen_[i - w - 1] >> (64 - b);
    }
    seen_[i] = v;
  }
}

bool ReplayWindow::Check(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  if (!init_) {
    init_ = true;
    hi_ = seq;
    seen_.fill(0);
    seen_[0] = 1;
    return true;
  }
  if (seq > hi_) {
    shift(seq - hi_);
    hi_ = seq;
    seen_[0] |= 1;
    return true;
  }
  const std::uint64_t d = hi_ - seq;
  if (d >= size_) return false;
  const std::uint64_t bit = std::uint64_t{1} << (d % 64);
  std::uint64_t& word = seen_[d / 64];
  if (word & bit) return false;
  word |= bit;
  return true;
}

}  // namespace tamrel::protocol
