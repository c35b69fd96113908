// The control-plane client of the connect path: one JSON envelope per
// reply, the session token as a bearer header only, POSTs retried over a
// failing transport or a failing server, and the lease chain built on them
// (bootstrap, connect material, the older lease request and its resolve).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/control/control_http.h"

namespace tamrel::winclient {

inline constexpr std::string_view bootstrapPath = "/api/tamrel/client/bootstrap";
inline constexpr std::string_view connectMaterialPath = "/api/tamrel/client/connect-material";
inline constexpr std::string_view connectionLeasesPath = "/api/tamrel/client/connection-leases";
inline constexpr std::string_view connectionUsagePath = "/api/tamrel/client/connection-usage";

// A POST is tried this often; after attempt n it waits n times the step,
// so at most 350 ms + 700 ms in all.
inline constexpr int leasePostAttempts = 3;
inline constexpr std::chrono::milliseconds leaseRetryPauseStep{350};

// What a POST brought back once the envelope was read: the data object and
// why the control plane refused, for callers that look at a refusal's data.
struct leaseReply {
  nlohmann::json Data;  // an object
  bool OK = false;
  // The reason a refusal is reported with: the data's "denied_reason",
  // else the envelope's "error", else "http_<status>".
  std::string Reason{};
};

// The reply of the older lease request.
struct LeaseGrant {
  std::string LeaseRef{};
  std::string Status{};
  std::string SafeConfigRef{};
  std::string ResolveEndpoint{};
  std::string ResolveToken{};
  std::string CredentialRef{};
  std::string ClientDeviceRef{};
  std::string DeniedReason{};
  std::string RouteLabel{};
};

struct bootstrapRefs {
  std::string ClientDeviceRef{};
  std::string CredentialRef{};
};

struct connectMaterialResult {
  LeaseMaterial Material{};
  std::string ClientDeviceRef{};
};

class LeaseClient {
 public:
  // Registers this device; both references are present on success.
  base::Result<bootstrapRefs> Bootstrap() const;
  // Bootstrap, then the connect material in one call; a control plane that
  // does not offer that call is asked for a lease and its material apart.
  base::Result<connectMaterialResult> ConnectMaterial(bool privacyAccepted) const;
  // A grant is returned whatever its status; only a granted one must name
  // its lease reference.
  base::Result<LeaseGrant> RequestLease(std::string_view clientDeviceRef, std::string_view credentialRef,
                                        bool privacyAccepted) const;
  // The material of a granted lease, from the resolve endpoint it names;
  // an endpoint of another origin is refused before anything is sent.
  base::Result<LeaseMaterial> ResolveMaterial(const LeaseGrant& grant) const;

  // A path beginning with "/" is appended to APIBase; anything else is a
  // whole URL. The body is sent as compact JSON with sorted keys. Without
  // errorDataAllowed, only an ok reply with data succeeds; with it, any
  // reply carrying a data object gives that object.
  base::Result<nlohmann::json> postJSON(std::string_view pathOrURL, const nlohmann::json& body,
                                        bool errorDataAllowed) const;
  // postJSON with the envelope's verdict kept next to the data.
  base::Result<leaseReply> postForReply(std::string_view pathOrURL, const nlohmann::json& body,
                                        bool errorDataAllowed) const;
  // One attempt. An ok reply gives its data object, or none.
  base::Result<std::optional<nlohmann::json>> getJSON(std::string_view pathOrURL) const;

  std::string APIBase{};
  std::string SessionToken{};
  ControlPlaneHTTPClient HTTP{};
  std::string AppVersion{};
  // The local link as {"type", "confidence"}; sent with connect-material.
  std::optional<nlohmann::json> ConnectionNetwork{};

  // How the pause between POST attempts is waited; tests record it.
  std::function<void(std::chrono::milliseconds)> RetryWait = defaultRetryWait;
  // What "now" is when a carrier policy's expiry is checked.
  const base::Clock* Clock = &base::RealClock();

  static void defaultRetryWait(std::chrono::milliseconds pause);

 private:
  base::Result<LeaseMaterial> oneShotConnectMaterial(const bootstrapRefs& refs) const;
  std::string urlFor(std::string_view pathOrURL) const;
  base::Error unreachable(const base::Error& last) const;
};

// base normalised (one trailing "/" dropped), token trimmed; a base that
// does not normalise gives the "api_base_invalid" error.
base::Result<LeaseClient> NewLeaseClient(std::string_view base, std::string_view sessionToken,
                                         std::string_view appVersion);

}  // namespace tamrel::winclient
