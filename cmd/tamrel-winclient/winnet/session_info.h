// The summary of a running session that the progress sinks are handed once
// the tunnel is up.
#pragma once

#include <cstdint>
#include <string>

#include "wintun/bootstrap.h"

namespace tamrel::winclient {

struct sessionInfo {
  std::uint64_t SessionID = 0;
  std::string VirtualIP{};
  std::string AddrCIDR{};
  std::string BridgeState{};
  wintun::Stage Stage = wintun::StageIdle;
  std::uint64_t BytesIn = 0;
  std::uint64_t BytesOut = 0;
  // The carrier word with "|fd" appended; empty or "none" unchanged.
  std::string Transport{};

  bool operator==(const sessionInfo&) const = default;
};

}  // namespace tamrel::winclient
