// The command line of tamrel-testserver: long flags as --name=value, the
// PSK from a flag or the environment, and where each carrier listens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"

namespace tamrel::testpeers::server {

inline constexpr std::size_t pskSize = 32;
inline constexpr std::string_view pskEnvironmentVariable = "TAMREL_TESTSERVER_PSK";

// "udp", "tcp", "tls", "ws", "wss", "quic", in the order they are started.
inline constexpr std::string_view carrierNames[] = {"udp", "tcp", "tls", "ws", "wss", "quic"};

struct ListenOn {
  std::string carrier;
  base::AddrPort at;
};

struct ServerFlags {
  base::Bytes psk;
  std::optional<base::Addr> vip;
  std::vector<ListenOn> listeners;  // in the order of carrierNames
  std::string certFile, keyFile;    // both or neither
  std::vector<std::string> names;   // for the certificates made when none are given
  std::string tun;                  // empty: answer echoes in memory
  bool help = false;
};

// args without the program name; psk_from_env is the environment's value of
// pskEnvironmentVariable, if any. The error is one line fit for the user.
base::Result<ServerFlags> ParseFlags(const std::vector<std::string_view>& args,
                                     std::optional<std::string_view> psk_from_env);

std::string Usage();

}  // namespace tamrel::testpeers::server
