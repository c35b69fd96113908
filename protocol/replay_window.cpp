#include "protocol/replay_window.h"

#include <algorithm>

namespace tamrel::protocol {

ReplayWindow::ReplayWindow(std::size_t size) : size_(std::clamp<std::size_t>(size, 1, maxWindowSize)) {}

std::unique_ptr<ReplayWindow> NewReplayWindow(std::size_t size) { return std::make_unique<ReplayWindow>(size); }

// Number s lives at bit s mod maxWindowSize, so moving hi up clears only the
// bits of the numbers passed over (the ones that fall out of the window)
// instead of moving the whole bitmap: one bit for the next frame in order.
void ReplayWindow::forget(std::uint64_t first, std::uint64_t count) {
  if (count >= maxWindowSize) {
    seen_.fill(0);
    return;
  }
  std::size_t pos = static_cast<std::size_t>(first % maxWindowSize);
  while (count > 0) {
    const std::size_t bit = pos % 64;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, 64 - bit));
    const std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1) << bit;
    seen_[pos / 64] &= ~mask;
    count -= take;
    pos = (pos + take) % maxWindowSize;
  }
}

bool ReplayWindow::mark(std::uint64_t seq) {
  const std::size_t pos = static_cast<std::size_t>(seq % maxWindowSize);
  const std::uint64_t bit = std::uint64_t{1} << (pos % 64);
  std::uint64_t& word = seen_[pos / 64];
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

bool ReplayWindow::Check(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  return checkLocked(seq);
}

void ReplayWindow::CheckEach(std::span<SeqCheck> checks) {
  std::lock_guard lock(mu_);
  for (SeqCheck& c : checks) c.fresh = checkLocked(c.seq);
}

bool ReplayWindow::checkLocked(std::uint64_t seq) {
  if (!init_) {
    init_ = true;
    hi_ = seq;
    seen_.fill(0);
    return mark(seq);
  }
  if (seq > hi_) {
    forget(hi_ + 1, seq - hi_);
    hi_ = seq;
    return mark(seq);
  }
  if (hi_ - seq >= size_) return false;
  return mark(seq);
}

}  // namespace tamrel::protocol
