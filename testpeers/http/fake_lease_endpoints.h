// The lease endpoints of the fake control plane: replies as the control
// plane gives them for bootstrap, connect material, the older lease request,
// its resolve call and the usage report, built from one description of a
// lease, so tests can drive a whole lease flow or script a single step.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {

inline constexpr const char* fakeBootstrapPath = "/api/tamrel/client/bootstrap";
inline constexpr const char* fakeConnectMaterialPath = "/api/tamrel/client/connect-material";
inline constexpr const char* fakeConnectionLeasesPath = "/api/tamrel/client/connection-leases";
inline constexpr const char* fakeConnectionUsagePath = "/api/tamrel/client/connection-usage";

struct FakeLease {
  std::string clientDeviceRef = "dev_fake_1";
  std::string credentialRef = "cred_fake_1";
  std::string leaseRef = "lease_fake_1";
  std::string safeConfigRef = "safe_fake_1";
  std::string resolveToken = "resolve_fake_1";
  // Named by the lease; a path on the control plane's own origin here.
  std::string resolvePath = "/api/tamrel/client/native-resolution";
  std::string routeLabel = "Fake route";
  std::string serverAddr = "127.0.0.1:7443";
  std::string psk = "fake-psk-0123456789";
  std::vector<std::string> dnsServers = {"10.8.0.1"};
  std::string reportURL = "https://report.invalid/crash";
  // Added to the material as it is when not null.
  nlohmann::json entryCandidates = nullptr;
  nlohmann::json carrierPolicy = nullptr;
};

// The data of each endpoint's ok reply.
nlohmann::json BootstrapData(const FakeLease& lease);
// The material object, with status "active".
nlohmann::json ResolvedMaterialData(const FakeLease& lease);
// {"lease": a granted lease, "native_resolution": the material}.
nlohmann::json ConnectMaterialData(const FakeLease& lease);
// A granted lease naming lease.resolvePath and its token.
nlohmann::json ConnectionLeaseData(const FakeLease& lease);
// A lease refused for reason: status "denied", no lease reference.
nlohmann::json DeniedLeaseData(const std::string& reason);
nlohmann::json ConnectionUsageData(const FakeLease& lease);

// Scripts every lease endpoint for lease with ok replies. Without
// connectMaterial, connect-material answers 404 with a plain-text body, as a
// control plane that predates it does.
void ScriptLeaseFlow(FakeControlPlane& fake, const FakeLease& lease, bool connectMaterial = true);

}  // namespace tamrel::testpeers
