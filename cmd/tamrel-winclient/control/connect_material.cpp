#include "cmd/tamrel-winclient/control/connect_material.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/control/lease_material.h"

namespace tamrel::winclient {

namespace {

using nlohmann::json;

constexpr std::string_view kPlatform = "windows";
constexpr std::string_view kInstallRef = "tamrel_winclient";
constexpr std::string_view kClientState = "idle";
constexpr std::string_view kGranted = "granted";
constexpr std::string_view kActive = "active";
constexpr std::string_view kDeliveryIntent = "android_native_memory_import";

constexpr std::array<std::string_view, 4> kUnavailableReasons = {"http_404", "not_found", "no_route",
                                                                 "unknown_route"};

std::string textAt(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

const json* objectAt(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The material object is dropped once read; its PSK goes with it.
void wipePSK(json& object) {
  auto it = object.find("psk");
  if (it == object.end() || !it->is_string()) return;
  auto& psk = it->get_ref<std::string&>();
  base::Wipe(psk.data(), psk.size());
}

base::Error internal(std::string_view detail) { return failInternal(detail).AsError(); }
base::Error denied(std::string_view reason) { return failLeaseDenied(reason).AsError(); }

}  // namespace

bool isEndpointUnavailable(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  if (classified == nullptr) return false;
  for (std::string_view reason : kUnavailableReasons) {
    if (classified->Detail.ends_with("：" + std::string(reason))) return true;
  }
  return false;
}

base::Result<bootstrapRefs> LeaseClient::Bootstrap() const {
  auto data = postJSON(bootstrapPath,
                       {{"platform", kPlatform}, {"app_version", AppVersion}, {"install_ref", kInstallRef}}, false);
  if (!data) return base::Fail(data.error());
  bootstrapRefs refs;
  if (const json* device = objectAt(*data, "client_device")) {
    refs.ClientDeviceRef = textAt(*device, "client_device_ref");
    if (const json* entitlement = objectAt(*data, "entitlement")) {
      refs.CredentialRef = textAt(*entitlement, "credential_ref");
    }
  }
  if (refs.CredentialRef.empty()) refs.CredentialRef = textAt(*data, "credential_ref");
  if (refs.ClientDeviceRef.empty() || refs.CredentialRef.empty()) {
    return base::Fail(internal("bootstrap 响应缺 client_device_ref / credential_ref"));
  }
  return refs;
}

base::Result<LeaseMaterial> LeaseClient::oneShotConnectMaterial(const bootstrapRefs& refs) const {
  json body = {{"client_device_ref", refs.ClientDeviceRef},
               {"credential_ref", refs.CredentialRef},
               {"platform", kPlatform},
               {"client_platform", kPlatform},
               {"client_state", kClientState},
               {"privacy_policy_accepted", true}};
  if (ConnectionNetwork) body["connection_network"] = *ConnectionNetwork;
  auto reply = postForReply(connectMaterialPath, body, true);
  if (!reply) return base::Fail(reply.error());

  const json* lease = objectAt(reply->Data, "lease");
  if (lease == nullptr) {
    // A refusal tells its reason in the envelope; only an ok reply without
    // a lease is malformed. Reporting the reason keeps an endpoint that is
    // not offered recognisable for the fallback.
    if (!reply->OK) return base::Fail(denied(reply->Reason));
    return base::Fail(internal("connect-material 响应缺 lease"));
  }
  if (std::string status = textAt(*lease, "status"); status != kGranted) {
    std::string reason = textAt(*lease, "denied_reason");
    return base::Fail(denied(reason.empty() ? status : reason));
  }
  auto resolution = reply->Data.find("native_resolution");
  if (resolution == reply->Data.end() || !resolution->is_object()) {
    return base::Fail(internal("connect-material 响应缺 native_resolution"));
  }
  if (refs.ClientDeviceRef.empty() || textAt(*lease, "client_device_ref") != refs.ClientDeviceRef) {
    return base::Fail(internal("connect-material 连接租约设备与取约请求不一致"));
  }
  std::string leaseRef = textAt(*lease, "connection_lease_ref");
  if (base::TrimSpace(leaseRef).empty()) return base::Fail(internal("connect-material 响应缺 connection_lease_ref"));
  if (textAt(*resolution, "status") != kActive) return base::Fail(internal("connect-material 未返回 active 连接材料"));
  if (auto ref = resolution->find("connection_lease_ref"); ref != resolution->end()) {
    if (!ref->is_string() || ref->get<std::string>() != leaseRef) {
      return base::Fail(internal("connect-material 连接材料与授权租约不一致"));
    }
  }
  auto material = materialFromResolved(*resolution, leaseRef, Clock->WallNow());
  wipePSK(*resolution);
  return material;
}

base::Result<connectMaterialResult> LeaseClient::ConnectMaterial(bool privacyAccepted) const {
  auto refs = Bootstrap();
  if (!refs) return base::Fail(refs.error());
  auto material = oneShotConnectMaterial(*refs);
  if (material) return connectMaterialResult{.Material = std::move(*material), .ClientDeviceRef = refs->ClientDeviceRef};
  if (!isEndpointUnavailable(material.error())) return base::Fail(material.error());

  auto grant = RequestLease(refs->ClientDeviceRef, refs->CredentialRef, privacyAccepted);
  if (!grant) return base::Fail(grant.error());
  if (grant->Status != kGranted) return base::Fail(denied(grant->DeniedReason.empty() ? grant->Status : grant->DeniedReason));
  if (grant->ClientDeviceRef != refs->ClientDeviceRef) return base::Fail(internal("连接租约设备与取约请求不一致"));
  auto resolved = ResolveMaterial(*grant);
  if (!resolved) return base::Fail(resolved.error());
  return connectMaterialResult{.Material = std::move(*resolved), .ClientDeviceRef = refs->ClientDeviceRef};
}

base::Result<LeaseGrant> LeaseClient::RequestLease(std::string_view clientDeviceRef, std::string_view credentialRef,
                                                   bool privacyAccepted) const {
  auto data = postJSON(connectionLeasesPath,
                       {{"client_device_ref", clientDeviceRef},
                        {"credential_ref", credentialRef},
                        {"platform", kPlatform},
                        {"client_platform", kPlatform},
                        {"client_state", kClientState},
                        {"privacy_policy_accepted", privacyAccepted}},
                       true);
  if (!data) return base::Fail(data.error());
  LeaseGrant grant{.LeaseRef = textAt(*data, "connection_lease_ref"),
                   .Status = textAt(*data, "status"),
                   .SafeConfigRef = textAt(*data, "safe_config_ref"),
                   .CredentialRef = textAt(*data, "credential_ref"),
                   .ClientDeviceRef = textAt(*data, "client_device_ref"),
                   .DeniedReason = textAt(*data, "denied_reason")};
  if (const json* route = objectAt(*data, "route_summary")) grant.RouteLabel = textAt(*route, "display_label");
  if (const json* resolution = objectAt(*data, "native_resolution")) {
    grant.ResolveEndpoint = textAt(*resolution, "endpoint");
    grant.ResolveToken = textAt(*resolution, "resolve_token");
  }
  // A denial names no lease; its reason is what the caller reports.
  if (grant.Status == kGranted && base::TrimSpace(grant.LeaseRef).empty()) {
    return base::Fail(internal("租约响应缺 connection_lease_ref"));
  }
  return grant;
}

base::Result<LeaseMaterial> LeaseClient::ResolveMaterial(const LeaseGrant& grant) const {
  if (grant.ResolveEndpoint.empty() || grant.ResolveToken.empty()) return base::Fail(denied("native_resolution_missing"));
  const std::string& endpoint = grant.ResolveEndpoint;
  bool ownPath = endpoint.starts_with('/') && !endpoint.starts_with("//");
  if (!ownPath && !sameControlPlaneOrigin(endpoint, APIBase)) {
    return base::Fail(internal("材料解析地址不属于当前控制面"));
  }
  auto data = postJSON(endpoint,
                       {{"connection_lease_ref", grant.LeaseRef},
                        {"safe_config_ref", grant.SafeConfigRef},
                        {"credential_ref", grant.CredentialRef},
                        {"client_device_ref", grant.ClientDeviceRef},
                        {"resolve_token", grant.ResolveToken},
                        {"delivery_intent", kDeliveryIntent}},
                       true);
  if (!data) return base::Fail(data.error());
  auto material = materialFromResolved(*data, grant.LeaseRef, Clock->WallNow());
  wipePSK(*data);
  return material;
}

}  // namespace tamrel::winclient
