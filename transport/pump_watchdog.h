// A wait loop inside the device stack can wedge without failing, which would
// leave the pump blocked on a read forever. The watchdog closes a device whose
// activity tick has gone stale, so the blocked read fails and the pump ends.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "tun/device.h"

namespace tamrel::transport {

class PumpWatchdog {
 public:
  PumpWatchdog() = default;  // watches nothing
  explicit PumpWatchdog(std::jthread task) : task_(std::move(task)) {}
  PumpWatchdog(PumpWatchdog&&) = default;
  PumpWatchdog& operator=(PumpWatchdog&&) = default;
  ~PumpWatchdog() { Stop(); }

  // Ends the watchdog and waits for it; later calls do nothing. Called by the
  // watchdog's owner only.
  void Stop();

 private:
  std::jthread task_;
};

// Every check_interval compares the device's LastTick with the wall time of
// clock and closes the device once it lags by more than stallTimeout. A
// device without StallTicker gets no watchdog; a tick of 0 (none yet) is
// skipped. clock must outlive the watchdog.
PumpWatchdog startPumpWatchdogWith(std::shared_ptr<tun::Device> device, std::chrono::nanoseconds stallTimeout,
                                   std::chrono::nanoseconds check_interval,
                                   const base::Clock& clock = base::RealClock());

}  // namespace tamrel::transport
