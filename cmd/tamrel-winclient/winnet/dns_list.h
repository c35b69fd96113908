// The IPv4 DNS server lists of an adapter as the registry and the run state
// hold them, read into canonical addresses: these lists are written back to
// the system, so nothing but plain IPv4 servers may pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::winclient {

// The servers of raw, separated by any of ",", ";", blank, tab, CR and LF,
// each as canonical text; "invalid IPv4 DNS preimage" when a piece is not an
// IPv4 address or is 0.0.0.0. An empty text gives an empty list.
base::Result<std::vector<std::string>> winIPv4DNSList(std::string_view raw);

// The sentinel of a list that is not one of IPv4 servers.
extern const base::Error errInvalidDNSPreimage;

}  // namespace tamrel::winclient
