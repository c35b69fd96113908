// DNS policies in their JSON form as the control plane sends them with the
// lease: any text is read into a policy within its limits or refused without
// a crash, and a policy read writes back to JSON that reads as the same
// policy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/netip.h"
#include "splitrule/dns_policy.h"

using namespace tamrel;

namespace {

bool ServersOK(const std::vector<std::string>& servers, std::size_t limit) {
  if (servers.empty() || servers.size() > limit) return false;
  for (const std::string& server : servers) {
    if (!base::ParseAddr(server)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  splitrule::TunnelDNSServers({"10.7.0.1"}, text);
  auto policy = splitrule::ParseDNSPolicyJSON(text);
  if (!policy) return 0;
  if (!ServersOK(policy->Nameservers, splitrule::DNSNameserverLimit) ||
      !ServersOK(policy->Fallback, splitrule::DNSFallbackLimit) || policy->Filter.size() > splitrule::DNSFilterLimit) {
    __builtin_trap();
  }
  for (const std::string& entry : policy->Filter) {
    if (!splitrule::dnsFilterEntryOK(entry)) __builtin_trap();
    if (!policy->FilterMatch(entry)) __builtin_trap();
  }
  auto again = splitrule::ParseDNSPolicyJSON(splitrule::FormatDNSPolicyJSON(&*policy));
  if (!again || *again != *policy) __builtin_trap();
  return 0;
}
