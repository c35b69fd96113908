// The timing of the packet pump in one replaceable value: the stall watchdog's
// limits, the transient-error window, the clock they are measured on and the
// pause between retries, so tests can run minutes of pump time in an instant.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/clock.h"

namespace tamrel::transport {

// A device whose last tick is older than this is closed.
inline constexpr std::chrono::nanoseconds pumpStallTimeout = std::chrono::seconds(60);
// How often the stall watchdog looks at the device.
inline constexpr std::chrono::nanoseconds pumpStallCheckInterval = std::chrono::seconds(15);
// Length of one window in which transient network errors are ridden out.
inline constexpr std::chrono::nanoseconds transientRetryBudget = std::chrono::seconds(5);
// Pause before carrying on after a transient error.
inline constexpr std::chrono::nanoseconds transientRetryBackoff = std::chrono::milliseconds(200);

// Buffer of the single-packet paths; holds any frame payload.
inline constexpr std::size_t pumpPacketBufferSize = 131072;
// Most packets taken from a batching device at once.
inline constexpr std::size_t pumpBatchPackets = 16;

struct PumpTiming {
  std::chrono::nanoseconds stallTimeout = pumpStallTimeout;
  std::chrono::nanoseconds stallCheckInterval = pumpStallCheckInterval;
  std::chrono::nanoseconds retryBudget = transientRetryBudget;
  std::chrono::nanoseconds retryBackoff = transientRetryBackoff;
  // Steady time opens and ages retry windows; wall time is what the stall
  // watchdog compares device ticks with. Must outlive the pump.
  const base::Clock* clock = &base::RealClock();
  // Waits out a retry pause; empty means a real sleep. Tests advance a
  // manual clock here instead.
  std::function<void(std::chrono::nanoseconds)> sleep;

  void Sleep(std::chrono::nanoseconds pause) const;
};

}  // namespace tamrel::transport
