// The identity of the physical network a run starts on: the default route
// the system would use, its adapter, the gateway's hardware address, the
// network profile and the adapter's addresses, folded into a fingerprint so
// that any change of them reads as a change of network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// What the probe script prints.
struct networkProbeOutput {
  std::string Gateway;
  std::int64_t Index = 0;
  std::string GUID;
  std::string MAC;
  std::string Neighbour;
  std::string Profile;
  std::vector<std::string> Addresses;
};

// The probe script, run with psProbeBudget.
std::string networkIdentityScript();

// The probe's JSON output as a record; field names matched without regard to
// case, missing fields left empty.
base::Result<networkProbeOutput> decodeNetworkProbeOutput(const nlohmann::json& output);

// The identity a complete probe output stands for, else "incomplete physical
// network identity".
base::Result<networkIdentity> networkIdentityFromProbe(networkProbeOutput probe);

// SHA-256 of material as 64 lower-case hex digits.
std::string networkFingerprint(std::string_view material);

// Probes the host and gives the identity of its physical network.
base::Result<networkIdentity> currentNetworkIdentity();

}  // namespace tamrel::winclient
