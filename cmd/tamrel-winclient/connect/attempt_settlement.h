// The connected time of an attempt's lease reported to the control plane,
// once, on the attempt's way out (after the owned session put the network
// back). A failed report never holds up the way out.
#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

class attemptSettlement {
 public:
  attemptSettlement(const Config& config, const base::Clock& clock) : config_(config), clock_(clock) {}

  void setLeaseRef(std::string leaseRef) { leaseRef_ = std::move(leaseRef); }
  // The tunnel is up with its split material in force.
  void markConnected() { connectedAt_ = clock_.Now(); }

  // Reports on the first call only; a lease never connected counts 0 s.
  void settle();

 private:
  const Config& config_;
  const base::Clock& clock_;
  bool settled_ = false;
  std::optional<base::SteadyTime> connectedAt_;
  std::string leaseRef_;
};

}  // namespace tamrel::winclient
