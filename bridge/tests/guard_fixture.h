// The guard core around the virtual IP 10.66.0.7 on a manual clock, with
// both checks run the way the device runs them.
#pragma once

#include <gtest/gtest.h>

#include "base/clock.h"
#include "bridge/guard_packet.h"
#include "bridge/tests/guard_packets.h"
#include "bridge/vip_guard_core.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge::testpackets {

inline const std::uint32_t kVIP = V4("10.66.0.7");
inline const std::uint32_t kHost = V4("10.66.0.9");  // another address of the pool
inline const std::uint32_t kRemote = V4("1.2.3.4");

inline packetShape Outbound(std::uint8_t proto, std::uint32_t src = kHost, std::uint16_t sport = 40000) {
  return {.proto = proto, .src = src, .dst = kRemote, .sport = sport, .dport = 443};
}
// The reply on the flow Outbound(proto, any source, sport) opened.
inline packetShape Reply(std::uint8_t proto, std::uint32_t dst = kVIP, std::uint16_t dport = 40000) {
  return {.proto = proto, .src = kRemote, .dst = dst, .sport = 443, .dport = dport, .seed = 2};
}

class GuardCoreTest : public ::testing::Test {
 protected:
  // The outbound check, in place as Read makes it.
  Bytes Out(Bytes p) {
    base::LazyNow now(clock);
    core.uplink(p, now);
    return p;
  }
  // The inbound check, on a copy as Write makes it.
  Bytes In(const Bytes& p) {
    base::LazyNow now(clock);
    auto rewrite = core.downlinkRewrite(p, now);
    if (!rewrite) return p;
    Bytes copy = p;
    rewriteIPv4Addr(copy, *rewrite);
    return copy;
  }

  base::ManualClock clock;
  vipGuardCore core{tun::NewMemoryDevice(), kVIP, clock};
};

}  // namespace tamrel::bridge::testpackets
