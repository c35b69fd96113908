// The adapter's setup as the exact list of Windows "netsh" and "route"
// commands, in the order they are to run, after every value has been checked:
// nothing is run when any value is bad.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tamrel::wintun {

struct TunnelConfig {
  std::string AdapterName;
  std::string AddressCIDR;  // IPv4 address and prefix length, as 10.66.0.2/24
  std::vector<std::string> DNS;
  std::vector<std::string> Routes;  // IPv4 prefixes routed into the tunnel
  int MTU = 0;                      // 0 leaves the MTU unchanged
  std::string PinServer;            // the tunnel server: host:port or host
  std::string PinGateway;           // the physical network's gateway
};

struct SetupCommand {
  std::string Name;  // "netsh" or "route"
  std::vector<std::string> Args;
  bool operator==(const SetupCommand&) const = default;
};

inline constexpr int minTunnelMTU = 576;
inline constexpr int maxTunnelMTU = 1500;

base::Result<std::vector<SetupCommand>> BuildSetupCommands(const TunnelConfig& config);

}  // namespace tamrel::wintun
