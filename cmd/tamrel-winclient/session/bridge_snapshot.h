// What a Windows run reads of its bridge at one moment: the statistics and
// the two tunnel byte counters.
#pragma once

#include <cstdint>

#include "bridge/session.h"

namespace tamrel::winclient {

struct winBridgeSnapshot {
  bridge::Stats stats{};
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
};

winBridgeSnapshot sessionSnapshot(const bridge::Bridge& session);

}  // namespace tamrel::winclient
