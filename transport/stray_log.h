// Frames that are not for this session (replays, other magics, runts, and on
// datagram carriers forgeries) are dropped quietly: counted process-wide and
// logged only for the first few and then every 200th of a kind, so a flood
// cannot fill the log.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamrel::transport {

enum class StrayKind {
  kReplay,  // replayed or stale frame
  kMagic,   // not our frame magic
  kShort,   // too short to be a frame
  kForged,  // our magic, but fails authentication or is malformed (datagram carriers only)
};

// Drops with the first kStrayLogFirst of a kind logged, then every kStrayLogEvery-th.
inline constexpr std::int64_t kStrayLogFirst = 3;
inline constexpr std::int64_t kStrayLogEvery = 200;

class StrayDrops {
 public:
  // Counts one drop and logs it when its kind's new count calls for a line.
  void Drop(StrayKind kind);
  std::int64_t Total(StrayKind kind) const;

 private:
  std::atomic<std::int64_t>& Counter(StrayKind kind);
  const std::atomic<std::int64_t>& Counter(StrayKind kind) const;

  std::atomic<std::int64_t> strayReplayDrops_{0};
  std::atomic<std::int64_t> strayMagicDrops_{0};
  std::atomic<std::int64_t> strayShortDrops_{0};
  std::atomic<std::int64_t> strayForgedDrops_{0};
};

// The counters shared by every tunnel of the process.
StrayDrops& ProcessStrayDrops();

}  // namespace tamrel::transport
