#include "transport/stray_log.h"

#include <string_view>

#include "base/log.h"

namespace tamrel::transport {

namespace {

std::string_view Word(StrayKind kind) {
  switch (kind) {
    case StrayKind::kReplay: return "replay";
    case StrayKind::kMagic: return "magic";
    case StrayKind::kShort: return "short";
    case StrayKind::kForged: return "forged";
  }
  return "short";
}

}  // namespace

const std::atomic<std::int64_t>& StrayDrops::Counter(StrayKind kind) const {
  switch (kind) {
    case StrayKind::kReplay: return strayReplayDrops_;
    case StrayKind::kMagic: return strayMagicDrops_;
    case StrayKind::kShort: return strayShortDrops_;
    case StrayKind::kForged: return strayForgedDrops_;
  }
  return strayShortDrops_;
}

std::atomic<std::int64_t>& StrayDrops::Counter(StrayKind kind) {
  return const_cast<std::atomic<std::int64_t>&>(static_cast<const StrayDrops&>(*this).Counter(kind));
}

std::int64_t StrayDrops::Total(StrayKind kind) const { return Counter(kind).load(std::memory_order_relaxed); }

void StrayDrops::Drop(StrayKind kind) {
  std::int64_t n = Counter(kind).fetch_add(1, std::memory_order_relaxed) + 1;
  if (n > kStrayLogFirst && n % kStrayLogEvery != 0) return;
  base::Logf("tamrel/transport: 杂帧静默丢 {} total={}（replay={} magic={} short={}）", Word(kind), n,
             Total(StrayKind::kReplay), Total(StrayKind::kMagic), Total(StrayKind::kShort));
}

StrayDrops& ProcessStrayDrops() {
  // Never destroyed: a tunnel's reader on another thread may still count a
  // drop while the process exits.
  static StrayDrops* drops = new StrayDrops();
  return *drops;
}

}  // namespace tamrel::transport
