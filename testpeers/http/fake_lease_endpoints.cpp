#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::testpeers {

using nlohmann::json;

json BootstrapData(const FakeLease& lease) {
  return {{"client_device", {{"client_device_ref", lease.clientDeviceRef}, {"platform", "windows"}}},
          {"entitlement", {{"credential_ref", lease.credentialRef}, {"plan", "member"}}}};
}

json ResolvedMaterialData(const FakeLease& lease) {
  json material = {{"status", "active"},
                   {"connection_lease_ref", lease.leaseRef},
                   {"server_addr", lease.serverAddr},
                   {"psk", lease.psk},
                   {"dns_servers", lease.dnsServers},
                   {"route_label", lease.routeLabel},
                   {"report_url", lease.reportURL},
                   {"split_rules", json::array({"DOMAIN-SUFFIX,bypass.invalid,DIRECT"})},
                   {"dns_policy", {{"nameservers", json::array({"10.8.0.1"})}}}};
  if (!lease.entryCandidates.is_null()) material["entry_candidates"] = lease.entryCandidates;
  if (!lease.carrierPolicy.is_null()) material["carrier_policy"] = lease.carrierPolicy;
  return material;
}

json ConnectMaterialData(const FakeLease& lease) {
  return {{"lease",
           {{"status", "granted"},
            {"connection_lease_ref", lease.leaseRef},
            {"client_device_ref", lease.clientDeviceRef}}},
          {"native_resolution", ResolvedMaterialData(lease)}};
}

json ConnectionLeaseData(const FakeLease& lease) {
  return {{"connection_lease_ref", lease.leaseRef},
          {"status", "granted"},
          {"safe_config_ref", lease.safeConfigRef},
          {"credential_ref", lease.credentialRef},
          {"client_device_ref", lease.clientDeviceRef},
          {"route_summary", {{"display_label", lease.routeLabel}}},
          {"native_resolution", {{"endpoint", lease.resolvePath}, {"resolve_token", lease.resolveToken}}}};
}

json DeniedLeaseData(const std::string& reason) { return {{"status", "denied"}, {"denied_reason", reason}}; }

json ConnectionUsageData(const FakeLease& lease) {
  return {{"connection_lease_ref", lease.leaseRef}, {"status", "ok"}};
}

void ScriptLeaseFlow(FakeControlPlane& fake, const FakeLease& lease, bool connectMaterial) {
  fake.Script(fakeBootstrapPath, EnvelopeReply(true, BootstrapData(lease)));
  fake.Script(fakeConnectMaterialPath, connectMaterial ? EnvelopeReply(true, ConnectMaterialData(lease))
                                                       : Reply{.status = 404, .body = "404 page not found"});
  fake.Script(fakeConnectionLeasesPath, EnvelopeReply(true, ConnectionLeaseData(lease)));
  fake.Script(lease.resolvePath, EnvelopeReply(true, ResolvedMaterialData(lease)));
  fake.Script(fakeConnectionUsagePath, EnvelopeReply(true, ConnectionUsageData(lease)));
}

}  // namespace tamrel::testpeers
