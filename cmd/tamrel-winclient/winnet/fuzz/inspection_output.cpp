// Arbitrary bytes as what a system script printed: its JSON decoded as the
// identity probe and the DNS readback are, and as a registry "NameServer"
// value. Nothing may throw or crash; a DNS list that parses holds only
// canonical IPv4 texts, and an identity that is made is complete.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/netip.h"
#include "cmd/tamrel-winclient/winnet/adapter_script.h"
#include "cmd/tamrel-winclient/winnet/dns_list.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"

using namespace tamrel::winclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto servers = winIPv4DNSList(text)) {
    for (const auto& server : *servers) {
      auto addr = tamrel::base::ParseAddr(server);
      if (!addr || !addr->Is4() || addr->String() != server) __builtin_trap();
    }
  }
  const nlohmann::json output = nlohmann::json::parse(text, nullptr, false);
  if (output.is_discarded()) return 0;
  if (auto probe = decodeNetworkProbeOutput(output)) {
    if (auto identity = networkIdentityFromProbe(*probe)) {
      if (identity->Index <= 0 || identity->Gateway.empty() || identity->Fingerprint.size() != 64) __builtin_trap();
    }
  }
  tamrel::base::IgnoreError(decodeDNSReadback(output), "only that it decodes or refuses without a crash");
  return 0;
}
