#include "cmd/tamrel-winclient/session/lease_renewal.h"

namespace tamrel::winclient {

std::string_view renewalActionName(renewalAction action) {
  switch (action) {
    case renewalRefresh:
      return "refresh";
    case renewalReconnect:
      return "reconnect";
    case renewalNone:
      break;
  }
  return "";
}

renewalAction renewalPlan(base::WallTime expiry, base::WallTime now, std::chrono::nanoseconds grace) {
  if (expiry == base::WallTime{}) return renewalNone;
  if (now >= expiry) return renewalReconnect;
  if (grace <= std::chrono::nanoseconds::zero()) grace = renewalDefaultGrace;
  return now >= expiry - grace ? renewalRefresh : renewalNone;
}

renewalAction leaseRenewalOrchestrator::Tick(base::WallTime now) const {
  return renewalPlan(expiresAt, now, graceBefore);
}

std::optional<leaseRenewalOrchestrator> leaseRenewalFor(const LeaseMaterial& material) {
  if (material.PolicyExpiresAt == base::WallTime{}) return std::nullopt;
  return leaseRenewalOrchestrator{
      .material = material, .expiresAt = material.PolicyExpiresAt, .graceBefore = renewalDefaultGrace};
}

renewalAction Tick(const leaseRenewalOrchestrator* orchestrator, base::WallTime now) {
  return orchestrator == nullptr ? renewalNone : orchestrator->Tick(now);
}

}  // namespace tamrel::winclient
