// The data plane's counters of one Windows session, written by the
// data-plane tasks and read by the diagnostic while they run.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamrel::winclient {

struct winDataPlaneCounters {
  std::atomic<std::uint64_t> wintunReadBytes{0};
  std::atomic<std::uint64_t> wintunWriteBytes{0};
  // Failed reads and failed or short writes while the session was not closing.
  std::atomic<std::uint64_t> wintunReadFailures{0};
  std::atomic<std::uint64_t> wintunWriteFailures{0};
  // Bytes the pump handed towards the system, once the downlink
  // observation is attached.
  std::atomic<std::uint64_t> unpackedBytes{0};
  std::atomic<bool> unpackObserved{false};
};

}  // namespace tamrel::winclient
