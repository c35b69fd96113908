// The wrapped data plane over in-memory devices: the split filter is in the
// stack in the form the inner device calls for, it consults the resolver it
// was given, and packets from the tunnel reach the system unchanged. No
// packet here is DNS, so nothing asks a nameserver.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/data_plane.h"
#include "bridge/tests/guard_packets.h"
#include "splitrule/controller.h"
#include "splitrule/dns_resolver.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge {
namespace {

using namespace std::chrono_literals;
using testpackets::Bytes;
using testpackets::V4;

constexpr const char* kSystem = "10.66.0.2";

// A TCP packet from the system to dst:port; seed tells packets apart.
Bytes ToHost(const char* dst, std::uint16_t port = 443, std::uint8_t seed = 1) {
  return testpackets::BuildPacket(
      {.proto = testpackets::kTCP, .src = V4(kSystem), .dst = V4(dst), .sport = 40000, .dport = port, .seed = seed});
}

// A tunnelled destination: the built-in rules send it through the tunnel.
const char* const kTunnelled = "192.0.2.10";
// A direct destination: the built-in rules keep it off the tunnel.
const char* const kDirect = "112.65.193.99";

// Reads through device after queueing packet and then a tunnelled marker
// packet: the marker comes first exactly when the stack dropped packet.
Bytes FirstPassing(tun::Device& device, tun::MemoryDevice& inner, const Bytes& packet) {
  const Bytes marker = ToHost(kTunnelled, 443, 99);
  EXPECT_TRUE(inner.Inbound().Push(packet));
  EXPECT_TRUE(inner.Inbound().Push(marker));
  std::vector<std::uint8_t> buffer(65535);
  auto n = device.Read(buffer);
  EXPECT_TRUE(n) << n.error().Message();
  Bytes got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n ? *n : 0));
  if (got != marker) {
    auto rest = device.Read(buffer);  // take the marker too, for the next case
    EXPECT_TRUE(rest);
  }
  return got;
}

TEST(WrapDataPlane, BatchesComeFromTheInnerDeviceOnlyWhenItReadsThem) {
  struct Case {
    const char* name;
    bool innerBatches;
    std::size_t firstBatch;  // of three queued packets
  };
  for (const Case& c : {Case{"plain inner: the steering device reads one at a time", false, 1},
                        Case{"batch inner: the filter passes its batches on", true, 3}}) {
    SCOPED_TRACE(c.name);
    auto inner = tun::NewMemoryDevice({.batchReader = c.innerBatches});
    auto stack = WrapDataPlane(inner, nullptr);
    ASSERT_TRUE(stack);
    auto* batches = dynamic_cast<tun::BatchReader*>(stack.get());
    ASSERT_NE(batches, nullptr) << "the steering device on top always offers batches";

    for (std::uint8_t seed = 1; seed <= 3; ++seed) ASSERT_TRUE(inner->Inbound().Push(ToHost(kTunnelled, 443, seed)));
    tun::PacketBatch batch;
    ASSERT_FALSE(batches->ReadBatch(batch, 16));
    ASSERT_EQ(batch.Size(), c.firstBatch);
    EXPECT_TRUE(std::ranges::equal(batch[0], ToHost(kTunnelled, 443, 1)));
  }
}

TEST(WrapDataPlane, FilterDropsDirectTrafficInEitherForm) {
  ASSERT_EQ(splitrule::DefaultController().DecideIP(*base::ParseAddr(kTunnelled)), splitrule::Action::Tunnel);
  ASSERT_EQ(splitrule::DefaultController().DecideIP(*base::ParseAddr(kDirect)), splitrule::Action::Direct);
  for (const bool innerBatches : {false, true}) {
    SCOPED_TRACE(innerBatches ? "batch inner" : "plain inner");
    auto inner = tun::NewMemoryDevice({.batchReader = innerBatches});
    auto stack = WrapDataPlane(inner, nullptr);
    const Bytes tunnelled = ToHost(kTunnelled);
    EXPECT_EQ(FirstPassing(*stack, *inner, tunnelled), tunnelled);
    EXPECT_NE(FirstPassing(*stack, *inner, ToHost(kDirect)), ToHost(kDirect)) << "dropped, not carried";
  }
}

// Under tunnel-only DNS the resolver's tunnel servers are reached through
// the tunnel even where the rules say direct: only a stack whose filter
// consults that resolver carries them.
TEST(WrapDataPlane, FilterConsultsTheGivenResolver) {
  constexpr const char* kTunnelServer = "112.65.193.53";
  auto resolver = std::make_shared<splitrule::DNSResolver>(splitrule::DefaultController(), nullptr);
  ASSERT_TRUE(resolver->SetPolicyJSON(R"({"nameservers":["112.65.193.53"],"fallback":["112.65.193.53"]})"));
  ASSERT_TRUE(resolver->RequireTunnelDNS({kTunnelServer}));
  const Bytes toServer = ToHost(kTunnelServer, 853);

  auto inner = tun::NewMemoryDevice();
  auto withResolver = WrapDataPlane(inner, resolver);
  EXPECT_EQ(FirstPassing(*withResolver, *inner, toServer), toServer);

  auto otherInner = tun::NewMemoryDevice();
  auto withDefault = WrapDataPlane(otherInner, nullptr);
  EXPECT_NE(FirstPassing(*withDefault, *otherInner, toServer), toServer) << "the process's resolver is not tunnel-only";
}

TEST(WrapDataPlane, TunnelPacketsReachTheSystemUnchanged) {
  auto inner = tun::NewMemoryDevice({.name = "tamrel0"});
  auto stack = WrapDataPlane(inner, nullptr);
  EXPECT_EQ(stack->Name(), "tamrel0");
  const Bytes reply = testpackets::BuildPacket(
      {.proto = testpackets::kTCP, .src = V4(kDirect), .dst = V4(kSystem), .sport = 443, .dport = 40000});
  auto written = stack->Write(reply);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, reply.size());
  auto delivered = inner->Outbound().PopFor(0ns);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, reply);

  ASSERT_FALSE(stack->Close());
  EXPECT_TRUE(inner->Closed()) << "closing the stack closes the adapter's device";
}

TEST(WrapDataPlane, NoDeviceGivesNoneForAttachToRefuse) { EXPECT_EQ(WrapDataPlane(nullptr, nullptr), nullptr); }

}  // namespace
}  // namespace tamrel::bridge
