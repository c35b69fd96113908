#include "cmd/tamrel-winclient/winnet/dns_list.h"

#include "base/netip.h"

namespace tamrel::winclient {

const base::Error errInvalidDNSPreimage = base::NewError("invalid IPv4 DNS preimage");

base::Result<std::vector<std::string>> winIPv4DNSList(std::string_view raw) {
  constexpr std::string_view separators = ",; \t\r\n";
  std::vector<std::string> servers;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find_first_of(separators, start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view piece = raw.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    auto addr = base::ParseAddr(piece);
    if (!addr || !addr->Is4() || addr->IsUnspecified()) return base::Fail(errInvalidDNSPreimage);
    servers.push_back(addr->String());
  }
  return servers;
}

}  // namespace tamrel::winclient
