/*
 * Runs the device made by wrapVIPGuard over an in-memory device. Send queues a packet on the inner
 * device and reads it through the guard; Deliver writes through the guard and takes what reached
 * the inner device. The flows belong to the wrapped device, so a reply is mapped only after an
 * outbound packet on the same GuardStack. The other tests cover batch reads, optional interfaces,
 * errors, addresses that get no guard, and use from two threads.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/tests/guard_fixture.h"
#include "bridge/vip_guard.h"
#include "tun/errors.h"

namespace tamrel::bridge::testpackets {
namespace {

// Each stack has its own guard, so a case that builds one starts without flows.
struct GuardStack {
  explicit GuardStack(tun::MemoryDeviceOptions options = {})
      : inner(tun::NewMemoryDevice(options)), device(wrapVIPGuard(inner, base::Addr::V4(10, 66, 0, 7), clock)) {}

  // What the host sends, as the pump reads it through the guard.
  Bytes Send(const Bytes& packet) {
    EXPECT_TRUE(inner->Inbound().Push(packet));
    // 65535 is the largest total length IPv4 can state, so no packet is cut by the buffer.
    Bytes buffer(65535);
    auto n = device->Read(buffer);
    EXPECT_TRUE(n.has_value());
    // A failed read gives an empty packet, so the caller's comparison fails as well.
    buffer.resize(n.value_or(0));
    return buffer;
  }
  // What reaches the host of a packet the pump writes through the guard.
  Bytes Deliver(std::span<const std::uint8_t> packet) {
    auto n = device->Write(packet);
    EXPECT_EQ(n.value_or(0), packet.size());
    return inner->Outbound().Pop().value_or(Bytes{});
  }

  // Members are initialised in this order. The device is built from inner and clock, so it must
  // come last; it is also destroyed first.
  base::ManualClock clock;
  std::shared_ptr<tun::MemoryDevice> inner;
  std::shared_ptr<tun::Device> device;
};

TEST(GuardDevice, RoundTripsRewriteAsAFullRecomputationWould) {
  struct Case {
    const char* name;
    packetShape shape;
  };
  // The payload fills a packet without options to 1400 bytes: 1360 for TCP, 1372 for UDP and ICMP.
  // The change runs last and can replace that size or add options on top.
  auto with = [](std::uint8_t proto, auto change) {
    packetShape s = Outbound(proto);
    s.payload = 1400 - 20 - (proto == kTCP ? 20 : 8);
    change(s);
    return s;
  };
  const Case cases[] = {
      {"TCP", with(kTCP, [](packetShape&) {})},
      {"TCP, 40 option bytes", with(kTCP, [](packetShape& s) { s.options = 40; })},
      {"TCP, a bare ACK", with(kTCP, [](packetShape& s) { s.payload = 0; })},
      {"UDP", with(kUDP, [](packetShape&) {})},
      {"UDP, options and an odd length", with(kUDP, [](packetShape& s) { s.options = 12;
         s.payload = 333; })},
      {"UDP without checksum", with(kUDP, [](packetShape& s) { s.udpNoChecksum = true; })},
      {"UDP with link padding", with(kUDP, [](packetShape& s) { s.payload = 10;
         s.padding = 6; })},
      {"ICMP echo", with(kICMP, [](packetShape& s) { s.sport = 77;
         s.dport = 1; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardStack stack;
    const Bytes sent = BuildPacket(c.shape);
    const Bytes out = stack.Send(sent);
    EXPECT_EQ(out, Readdressed(sent, kVIP, kRemote));
    EXPECT_TRUE(HeaderChecksumOK(out));
    EXPECT_TRUE(TransportChecksumOK(out));
    if (c.shape.udpNoChecksum) {
      // A zero UDP checksum over IPv4 means that none was computed. Updating it for the new
      // address would turn it into a wrong one, so it must stay zero.
      EXPECT_EQ(base::Uint16(&out[HeaderLen(out) + 6]), 0);
    }

    packetShape back = c.shape;
    back.src = kRemote;
    back.dst = kVIP;
    std::swap(back.sport, back.dport);
    // For ICMP these fields are not ports, so the swap is undone and the reply carries the values
    // of the request.
    if (c.shape.proto == kICMP) {
      back.sport = c.shape.sport;
      back.dport = c.shape.dport;
    }
    back.seed = 9;
    const Bytes reply = BuildPacket(back);
    const Bytes kept = reply;
    const Bytes in = stack.Deliver(reply);
    EXPECT_EQ(reply, kept) << "the caller's buffer is never written";
    if (c.shape.proto == kICMP) {
      EXPECT_EQ(in, reply) << "ICMP keeps no flow: its reply stays with the virtual IP";
    } else {
      EXPECT_EQ(in, Readdressed(reply, kRemote, kHost));
      EXPECT_TRUE(TransportChecksumOK(in));
    }
  }
}

TEST(GuardDevice, ReadBatchChecksEveryPacketWhereItLies) {
  GuardStack stack({.batchReader = true});
  const Bytes pool = BuildPacket(Outbound(kUDP));
  const Bytes outside = BuildPacket(Outbound(kUDP, V4("192.168.1.5")));
  const Bytes vip = BuildPacket(Outbound(kTCP, kVIP));
  for (const Bytes& p : {pool, outside, vip}) ASSERT_TRUE(stack.inner->Inbound().Push(p));
  tun::PacketBatch batch;
  // The cast to a reference throws if the wrapper lacks the interface, which fails the test at
  // once.
  auto& reader = dynamic_cast<tun::BatchReader&>(*stack.device);
  ASSERT_FALSE(reader.ReadBatch(batch, 0));
  ASSERT_EQ(batch.Size(), 1u) << "a maximum of 0 reads one";
  // Two packets are left in the queue, and a size of 2 instead of 3 shows that a batch is
  // refilled, not appended to. Neither comes from a pool host, so both must be unchanged.
  ASSERT_FALSE(reader.ReadBatch(batch, 16));
  ASSERT_EQ(batch.Size(), 2u);
  const auto first = batch[0];
  EXPECT_EQ(Bytes(first.begin(), first.end()), outside);
  const auto second = batch[1];
  EXPECT_EQ(Bytes(second.begin(), second.end()), vip);

  // The first read above checked only the count. A fresh stack now checks that a pool packet is
  // rewritten inside the batch, which is used again here.
  GuardStack again({.batchReader = true});
  ASSERT_TRUE(again.inner->Inbound().Push(pool));
  auto& again_reader = dynamic_cast<tun::BatchReader&>(*again.device);
  ASSERT_FALSE(again_reader.ReadBatch(batch, 16));
  ASSERT_EQ(batch.Size(), 1u);
  const auto mapped = batch[0];
  EXPECT_EQ(Bytes(mapped.begin(), mapped.end()), Readdressed(pool, kVIP, kRemote));
}

TEST(GuardDevice, OffersExactlyTheCapabilitiesOfItsInnerDevice) {
  for (bool batches : {false, true}) {
    for (bool ticks : {false, true}) {
      SCOPED_TRACE(std::string("batches ") + (batches ? "yes" : "no") + ", ticks " + (ticks ? "yes" : "no"));
      GuardStack stack({.name = "tun7", .batchReader = batches, .stallTicker = ticks});
      ASSERT_NE(stack.device, stack.inner);
      // Callers find optional interfaces by dynamic_cast, so the wrapper must not offer one that
      // its inner device cannot serve, nor hide one that it can.
      EXPECT_EQ(dynamic_cast<tun::BatchReader*>(stack.device.get()) != nullptr, batches);
      auto* ticker = dynamic_cast<tun::StallTicker*>(stack.device.get());
      EXPECT_EQ(ticker != nullptr, ticks);
      if (ticker) {
        stack.inner->SetLastTick(1234567);
        EXPECT_EQ(ticker->LastTick(), 1234567);
      }
      EXPECT_EQ(stack.device->Name(), "tun7");
      EXPECT_FALSE(stack.device->Close());
      EXPECT_TRUE(stack.inner->Closed());
    }
  }
}

TEST(GuardDevice, VirtualIPThatIsNotIPv4GivesNoGuard) {
  auto inner = tun::NewMemoryDevice();
  // An IPv6 address and a default-made one both return the inner device itself, so equal pointers
  // mean that no wrapper was added.
  for (const base::Addr& vip : {*base::ParseAddr("fd00:66::7"), base::Addr()}) {
    EXPECT_EQ(wrapVIPGuard(inner, vip), inner) << vip.String();
  }
  EXPECT_NE(wrapVIPGuard(inner, *base::ParseAddr("::ffff:10.66.0.7")), inner) << "an IPv4-mapped address is IPv4";
}

TEST(GuardDevice, ErrorsOfTheInnerDevicePassThrough) {
  GuardStack stack;
  const base::Error refused = base::NewError("refused");
  stack.inner->SetWriteFailure(refused);
  Bytes reply = BuildPacket(Reply(kTCP));
  auto written = stack.device->Write(reply);
  ASSERT_FALSE(written.has_value());
  // Is compares with the very error that was set, so the guard must not put an unrelated one in
  // its place.
  EXPECT_TRUE(written.error().Is(refused));
  ASSERT_FALSE(stack.device->Close());
  Bytes buffer(2048);
  auto read = stack.device->Read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(tun::ErrFileClosed));
}

// The pump reads and writes from two threads at once: every packet must
// come out whole, with valid checksums, whichever way the race between a
// flow's outbound packet and its reply went.
TEST(GuardDevice, ReadAndWriteOnTwoThreadsAtOnce) {
  constexpr int kPackets = 3000;
  GuardStack stack({.batchReader = true});
  std::atomic<bool> failed{false};
  std::jthread host([&] {
    tun::PacketBatch batch;
    auto& reader = dynamic_cast<tun::BatchReader&>(*stack.device);
    // The index moves on by the packets actually read, in the inner loop, so the loop ends after
    // kPackets of them and not after that many pushes.
    for (int i = 0; i < kPackets;) {
      // Both threads derive protocol and port from the index in the same way, so they meet on the
      // same flows. The hosts rotate: port 3000 is used by kHost at index 0, kHost + 2 at 500 and
      // kHost + 1 at 1000, so a mapping changes while replies arrive.
      packetShape shape = Outbound(i % 2 ? kTCP : kUDP, kHost + static_cast<std::uint32_t>(i % 3),
                                 static_cast<std::uint16_t>(3000 + i % 500));
      if (!stack.inner->Inbound().Push(BuildPacket(shape))) return;
      if (reader.ReadBatch(batch, 16)) return failed.store(true);
      for (std::size_t k = 0; k < batch.Size(); ++k, ++i) {
        if (Src(batch[k]) != kVIP || !HeaderChecksumOK(batch[k]) || !TransportChecksumOK(batch[k])) failed.store(true);
      }
    }
  });
  std::jthread tunnel([&] {
    for (int i = 0; i < kPackets; ++i) {
      const Bytes reply = BuildPacket(Reply(i % 2 ? kTCP : kUDP, kVIP, static_cast<std::uint16_t>(3000 + i % 500)));
      if (!stack.device->Write(reply)) return failed.store(true);
      // Only this thread writes to the device, so the packet taken here is the one it has just
      // written.
      auto in = stack.inner->Outbound().Pop();
      if (!in || !HeaderChecksumOK(*in) || !TransportChecksumOK(*in)) return failed.store(true);
      const std::uint32_t to = Dst(*in);
      // A reply ahead of its flow keeps kVIP; any other must go to one of the three hosts. Which
      // of them depends on timing, so the test accepts each.
      if (to != kVIP && (to < kHost || to > kHost + 2)) failed.store(true);
    }
  });
  // Joined by hand because the destructors would wait only at the end of the scope, after the flag
  // had been read.
  host.join();
  tunnel.join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
}  // namespace tamrel::bridge::testpackets
