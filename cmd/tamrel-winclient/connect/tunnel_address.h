// The tunnel address a session configures on the adapter: the server's
// virtual IP on a lease, the configured address or a fallback for a node the
// user named, and the check that the two agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/netip.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {

// A node the user named that assigns no virtual IPv4 gets this address.
inline constexpr std::string_view fallbackTunnelAddress = "10.66.0.2/24";

// "config_error": the lease road's server assigned no usable tunnel IPv4.
classifiedError failNoUsableTunnelAddress();
// "config_error": an explicit address on a policy session that differs from
// the server's virtual IP, which the session's carrier policy forbids.
classifiedError failPolicyAddressMismatch();

// The address in CIDR form, or a classified error. explicitServer: the user
// named the node (no lease).
base::Result<std::string> winTunnelAddress(bool explicitServer, std::string_view configured,
                                           const base::Addr& assigned);

// Whether both texts name an address and the addresses differ; an empty or
// unreadable side never counts as a mismatch.
bool virtualIPMismatch(std::string_view configured, std::string_view assigned);

// A plain IP address, or the address part of "address/prefix".
std::optional<base::Addr> parseAddrLoose(std::string_view text);

}  // namespace tamrel::winclient
