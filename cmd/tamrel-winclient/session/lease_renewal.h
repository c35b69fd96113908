// When a lease with an expiry needs attention: refreshed within its grace
// before the expiry, reconnected once it has passed. The decision only
// advises the session monitor; it changes neither the lease nor the session.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// How long before the expiry a lease is refreshed when no usable grace is given.
inline constexpr std::chrono::seconds renewalDefaultGrace{60};

enum renewalAction : int { renewalNone = 0, renewalRefresh = 1, renewalReconnect = 2 };

// "refresh" or "reconnect" as the monitor logs a decision; "" for none.
std::string_view renewalActionName(renewalAction action);

// A zero expiry never needs renewal.
renewalAction renewalPlan(base::WallTime expiry, base::WallTime now, std::chrono::nanoseconds grace);

// Lives as long as the owned session run; read only by its monitor.
struct leaseRenewalOrchestrator {
  LeaseMaterial material{};
  base::WallTime expiresAt{};
  std::chrono::nanoseconds graceBefore{};

  renewalAction Tick(base::WallTime now) const;
};

// The orchestrator for granted material: none unless its policy expires.
std::optional<leaseRenewalOrchestrator> leaseRenewalFor(const LeaseMaterial& material);

// A session without an orchestrator never needs renewal.
renewalAction Tick(const leaseRenewalOrchestrator* orchestrator, base::WallTime now);

}  // namespace tamrel::winclient
