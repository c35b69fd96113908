// The simulated host's answers to the physical network's identity probe and
// to the route-owner check, worked out from its state and route table the
// way the scripts' cmdlets would on Windows.
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "platform/winhost/ps_adapter_lookup.h"
#include "platform/winhost/ps_default_routes.h"
#include "platform/winhost/ps_operations.h"

namespace tamrel::platform::winhost {

namespace {

constexpr std::string_view kUnresolvedLinkLayer = "00-00-00-00-00-00";

}  // namespace

PsReply NetworkIdentityOperation(PsRun& run) {
  auto found = ConnectedDefaultRoutes(run);
  if (auto* failure = std::get_if<PsReply>(&found)) return *failure;
  // The candidates, and chosen below, are references into found, so found has to stay alive and
  // unchanged until the reply is built.
  const auto& candidates = std::get<std::vector<DefaultRouteCandidate>>(found);
  if (candidates.empty()) return PsThrow("no default");
  // The list is sorted by cost, so a tie for cheapest shows in its first two entries. Costs 25 and
  // 25 through different gateways throw, while 25 and 30 go on with the first. A repeat of the
  // same gateway and index is no ambiguity.
  if (candidates.size() >= 2 && candidates[0].cost == candidates[1].cost &&
      (candidates[0].index != candidates[1].index || candidates[0].gateway != candidates[1].gateway)) {
    return PsThrow("ambiguous default");
  }
  const DefaultRouteCandidate& chosen = candidates[0];
  const Adapter* adapter = AdapterByIndex(run.state, chosen.index);

  const Neighbour* neighbour = nullptr;
  for (const Neighbour& entry : run.state.Neighbours) {
    // Addresses are compared as exact text. Entries with an empty or all-zero link-layer address
    // are passed over, and the first one left in table order wins.
    if (entry.InterfaceIndex == chosen.index && entry.IPAddress == chosen.gateway && !entry.LinkLayerAddress.empty() &&
        entry.LinkLayerAddress != kUnresolvedLinkLayer) {
      neighbour = &entry;
      break;
    }
  }
  if (neighbour == nullptr) return PsThrow("unresolved gateway");

  // ordered_json keeps the fields in the order written here, where plain json would sort them by
  // name.
  nlohmann::ordered_json probe = {
      {"Gateway", chosen.gateway},
      {"Index", chosen.index},
      {"GUID", adapter != nullptr ? adapter->Guid : ""},
      {"MAC", adapter != nullptr ? adapter->Mac : ""},
      {"Neighbour", neighbour->LinkLayerAddress},
      {"Profile", adapter != nullptr ? fmt::format("{}", fmt::join(adapter->Profiles, ",")) : ""},
      {"Addresses", adapter != nullptr ? adapter->Addresses : std::vector<std::string>{}},
  };
  return PsOutput(probe.dump());
}

PsReply RouteOwnersOperation(PsRun& run) {
  if (run.literals.empty()) return PsThrow("Cannot bind argument to parameter 'InputObject' because it is null.");
  // With exceptions off, bad text parses to a discarded value, which is_object rejects along with
  // arrays, numbers and other non-objects.
  nlohmann::json owners = nlohmann::json::parse(run.literals[0], nullptr, false);
  if (!owners.is_object()) return PsThrow("Invalid JSON primitive: " + run.literals[0]);
  for (const Adapter& adapter : run.state.Adapters) {
    // The keys are interface indexes in decimal text, so adapter 12 is looked up as "12". Adapters
    // without a string entry are not checked.
    auto expected = owners.find(std::to_string(adapter.Index));
    if (expected == owners.end() || !expected->is_string()) continue;
    const std::string guid = expected->get<std::string>();
    // Checking the expected text first makes a malformed GUID answer with the conversion error
    // instead of a changed owner.
    if (auto failure = GuidConversionFailure(guid)) return *failure;
    if (adapter.Guid.empty() || !SameGuid(adapter.Guid, guid)) return PsThrow("adapter ownership changed");
  }
  return PsOutput("");
}

}  // namespace tamrel::platform::winhost
