// The simulated host's answer to the link-type script: the medium of the
// adapter that the cheapest connected default route leaves through. The host
// record keeps no medium, so it is read from the adapter's name and whether
// it has a hardware address (a virtual adapter has none).
#include <string>
#include <variant>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winhost/ps_default_routes.h"
#include "platform/winhost/ps_operations.h"

namespace tamrel::platform::winhost {

namespace {

std::string MediumOf(const Adapter& adapter) {
  if (adapter.Mac.empty()) return "";
  const std::string_view name = adapter.Name;
  if (name.starts_with("Wi-Fi") || name.starts_with("Wireless")) return "Native 802.11 Wireless LAN";
  return "802.3 Ethernet";
}

}  // namespace

PsReply LinkTypeOperation(PsRun& run) {
  auto found = ConnectedDefaultRoutes(run);
  if (auto* failure = std::get_if<PsReply>(&found)) return *failure;
  const auto& candidates = std::get<std::vector<DefaultRouteCandidate>>(found);
  if (candidates.empty()) return PsThrow("no default");
  if (candidates.size() >= 2 && candidates[0].cost == candidates[1].cost) return PsThrow("ambiguous default");
  const Adapter* adapter = AdapterByIndex(run.state, candidates[0].index);
  if (adapter == nullptr) return PsThrow("no adapter");
  return PsOutput(nlohmann::json(MediumOf(*adapter)).dump());
}

}  // namespace tamrel::platform::winhost
