// Short bursts of network errors (a route flapping, a full send buffer, a
// reset while the link changes) are ridden out for a bounded window instead
// of redialling at once; the user's own TCP inside the tunnel resends what is
// lost meanwhile.
#pragma once

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "transport/pump_timing.h"

namespace tamrel::transport {

// False for success and for the closed-device and closed-connection errors;
// true when err is or wraps one of the transient system codes (errno
// conditions, and Windows/Winsock numbers in their own category).
bool isTransientNetError(const base::Error& err);

// One bounded retry window. Not shared between threads: each pump direction
// keeps its own gates.
class transientGate {
 public:
  // timing must outlive the gate.
  explicit transientGate(const PumpTiming& timing) : timing_(timing) {}

  // Whether to carry on after err: a transient error opens or continues the
  // window and pauses for the backoff; a non-transient one, or a window past
  // its budget, gives false (the window stays open until reset).
  bool pass(const base::Error& err);
  // Closes the window after a success, so the next burst gets a whole budget.
  void reset() { start_.reset(); }

 private:
  const PumpTiming& timing_;
  std::optional<base::SteadyTime> start_;
};

}  // namespace tamrel::transport
