/*
 * Sends built packets through the fixture's Out and In and checks addresses, checksums or
 * unchanged bytes. Out gives a packet from a pool host the source kVIP and records its flow; In
 * uses that record to turn the destination kVIP back into the host. A reply is therefore mapped
 * only after a matching outbound packet, and the tests depend on that order. Time passes only
 * through the fixture's clock, which lets the lifetime tests hit a limit to the nanosecond.
 */
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/checksum.h"
#include "bridge/tests/guard_fixture.h"

namespace tamrel::bridge::testpackets {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The new checksum is the complement of ~checksum + ~from + to, added in 16-bit words with the
// carries folded back in. In the first row 0x22D0 + 0xFFFF + 0xAAAA + 0x3285 is 0x1FFFE, which
// folds to 0xFFFF, and its complement is 0.
TEST(Checksum, IncrementalUpdateCornerCases) {
  struct Case {
    const char* name;
    std::uint16_t checksum;
    std::uint32_t from, to;
    std::uint16_t want;
  };
  // In the last row ~from + to gives 0xFFFF in each half, which is zero in one's complement, so
  // the checksum stays as it was.
  const Case cases[] = {
      // RFC 1624 section 4: eqn. 3 gives 0x0000 where eqn. 2 gave 0xFFFF.
      {"RFC 1624 example", 0xDD2F, 0x5555, 0x3285, 0x0000},
      // Data summing to 0xFFFF, 2 added: 0x10001 folds to 2, twice.
      {"carry out of the first fold", 0x0000, 0x00000000, 0x00000002, 0xFFFD},
      {"same value", 0x1234, 0x0A420009, 0x0A420009, 0x1234},
  };
  for (const Case& c : cases) EXPECT_EQ(checksumReplace32(c.checksum, c.from, c.to), c.want) << c.name;
}

// Random TCP and UDP packets of every size, from random pool addresses to
// random remotes: the incremental update must verify as a full sum does,
// carries and the -0 corner included.
TEST_F(GuardCoreTest, IncrementalChecksumsVerifyLikeFullSums) {
  // The fixed seed makes each run draw the same packets, so the index in a failure message
  // identifies one packet.
  std::mt19937 rng(1624);
  for (int i = 0; i < 4000; ++i) {
    // Starting from kHost makes the loop draw at least once. It takes last octets 1 to 254 in the
    // network of kVIP and skips kVIP itself, whose packets are not rewritten.
    std::uint32_t host = kHost;
    while (host == kHost || host == kVIP) host = (kVIP & 0xFFFFFF00) | (1 + rng() % 254);
    // A payload of at most 1472 bytes fills 1500 with a 20-byte IPv4 header and a UDP header.
    // Options go from 0 to 40 bytes in steps of four, since the header length counts 32-bit words.
    const packetShape shape{
        .proto = rng() % 2 ? kTCP : kUDP,
        .src = host,
        .dst = static_cast<std::uint32_t>(rng()),
        .sport = static_cast<std::uint16_t>(rng()),
        .dport = static_cast<std::uint16_t>(rng()),
        .payload = rng() % 1473,
        .options = 4 * (rng() % 11),
        .id = static_cast<std::uint16_t>(rng()),
        .seed = static_cast<std::uint8_t>(rng()),
    };
    const Bytes sent = BuildPacket(shape);
    const Bytes out = Out(sent);
    ASSERT_EQ(Src(out), kVIP) << i;
    ASSERT_TRUE(HeaderChecksumOK(out)) << i;
    ASSERT_TRUE(TransportChecksumOK(out)) << i;
    // The reply swaps the ports and comes from the remote. It follows its own outbound packet at
    // once, so its flow is still fresh however many were made before.
    packetShape reply = shape;
    std::swap(reply.sport, reply.dport);
    reply.src = shape.dst;
    reply.dst = kVIP;
    const Bytes in = In(BuildPacket(reply));
    ASSERT_EQ(Dst(in), host) << i;
    ASSERT_TRUE(HeaderChecksumOK(in)) << i;
    ASSERT_TRUE(TransportChecksumOK(in)) << i;
  }
}

// The list holds the first and last address of the /24, a neighbouring network, an unrelated one
// and the virtual IP itself. None of them is a pool host.
TEST_F(GuardCoreTest, SourcesOutsideThePoolAndTheirRepliesPassUnchanged) {
  for (const char* source : {"10.66.0.0", "10.66.0.255", "10.66.1.9", "192.168.1.5", "10.66.0.7"}) {
    for (std::uint8_t proto : {kTCP, kUDP, kICMP}) {
      SCOPED_TRACE(std::string(source) + " proto " + std::to_string(proto));
      const Bytes sent = BuildPacket(Outbound(proto, V4(source)));
      EXPECT_EQ(Out(sent), sent);
      // Neither a reply to the source nor one to the virtual IP has a flow to match, so both must
      // come back byte for byte.
      for (std::uint32_t to : {V4(source), kVIP}) {
        const Bytes reply = BuildPacket(Reply(proto, to));
        EXPECT_EQ(In(reply), reply);
      }
    }
  }
  EXPECT_EQ(core.tables().FlowCount(), 0u);
}

TEST_F(GuardCoreTest, FlowSentFromTheVIPItselfIsNoLongerMappedBack) {
  Out(BuildPacket(Outbound(kTCP)));
  Out(BuildPacket(Outbound(kTCP, kHost, 40001)));
  // Shows that the mapping exists before the next packet takes it away.
  ASSERT_EQ(Dst(In(BuildPacket(Reply(kTCP)))), kHost);

  // Same ports and remote as the first flow, but sent from kVIP: replies now belong to the virtual
  // IP itself. Leaving the old mapping in place would send them to kHost.
  Out(BuildPacket(Outbound(kTCP, kVIP)));
  const Bytes reply = BuildPacket(Reply(kTCP));
  EXPECT_EQ(In(reply), reply);
  EXPECT_EQ(Dst(In(BuildPacket(Reply(kTCP, kVIP, 40001)))), kHost) << "another flow keeps its mapping";
}

// Only the first fragment carries the ports, so the guard must remember its datagram to readdress
// the later ones.
TEST_F(GuardCoreTest, FragmentsFollowTheirFirstFragmentBothWays) {
  for (std::uint8_t proto : {kUDP, kTCP}) {
    SCOPED_TRACE(int{proto});
    packetShape shape = Outbound(proto);
    // 1300 bytes and the transport header need three pieces of up to 512, so there is a middle
    // fragment as well as a last one.
    shape.payload = 1300;
    shape.id = 0x7001 + proto;
    const Bytes datagram = BuildPacket(shape);
    std::vector<Bytes> out;
    for (const Bytes& f : Fragment(datagram, 512)) out.push_back(Out(f));
    ASSERT_EQ(out.size(), 3u);
    for (const Bytes& f : out) {
      EXPECT_EQ(Src(f), kVIP);
      EXPECT_TRUE(HeaderChecksumOK(f));
    }
    // The transport checksum lies in the first fragment but covers the whole datagram, so it can
    // be compared only after reassembly.
    EXPECT_EQ(Reassemble(out), Readdressed(datagram, kVIP, kRemote));

    // The reply relies on the flow that the outbound fragments above have made.
    packetShape reply_spec = Reply(proto);
    reply_spec.payload = 1300;
    reply_spec.id = 0x9001 + proto;
    const Bytes reply = BuildPacket(reply_spec);
    std::vector<Bytes> in;
    for (const Bytes& f : Fragment(reply, 512)) in.push_back(In(f));
    for (const Bytes& f : in) {
      EXPECT_EQ(Dst(f), kHost);
      EXPECT_TRUE(HeaderChecksumOK(f));
    }
    EXPECT_EQ(Reassemble(in), Readdressed(reply, kRemote, kHost));
  }
}

TEST_F(GuardCoreTest, LaterFragmentsAreMappedOnlyWithin60SecondsOfTheFirst) {
  struct Case {
    const char* name;
    nanoseconds wait;
    bool mapped;
  };
  // The limit itself still counts as within. The flow lives for ten minutes, so only the age of
  // the fragment record can decide the second row.
  const Case cases[] = {
      {"at 60 s", seconds(60), true},
      {"past 60 s", seconds(60) + nanoseconds(1), false},
  };
  std::uint16_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packetShape shape = Outbound(kUDP);
    shape.payload = 1000;
    // A new id for each row keeps its fragments from matching the record of the row before.
    shape.id = ++id;
    auto up = Fragment(BuildPacket(shape), 512);
    packetShape reply_spec = Reply(kUDP);
    reply_spec.payload = 1000;
    reply_spec.id = id;
    auto down = Fragment(BuildPacket(reply_spec), 512);

    ASSERT_EQ(Src(Out(up[0])), kVIP);
    ASSERT_EQ(Dst(In(down[0])), kHost);
    clock.Advance(c.wait);
    // An unmapped fragment keeps the address it came with: kHost on the way out, kVIP on the way
    // in.
    EXPECT_EQ(Src(Out(up[1])), c.mapped ? kVIP : kHost);
    EXPECT_EQ(Dst(In(down[1])), c.mapped ? kHost : kVIP);
  }
}

TEST_F(GuardCoreTest, LaterFragmentsWithoutTheirFirstPassUnchanged) {
  packetShape shape = Outbound(kUDP);
  shape.payload = 1000;
  auto up = Fragment(BuildPacket(shape), 512);
  // Ahead of its first fragment: the guard never holds a packet back.
  EXPECT_EQ(Out(up[1]), up[1]);
  // This makes the flow, yet the later fragment of the reply below still passes unchanged: a flow
  // does not help a fragment whose own first fragment was not seen.
  Out(up[0]);
  packetShape reply_spec = Reply(kUDP);
  reply_spec.payload = 1000;
  auto down = Fragment(BuildPacket(reply_spec), 512);
  EXPECT_EQ(In(down[1]), down[1]);
}

TEST_F(GuardCoreTest, The4097thFlowEvictsTheFirstInsertedEvenWhenJustUsed) {
  // The highest index used is vipGuardMaxFlows, and the ports must not wrap at 65536, or two flows
  // would become one.
  auto port = [](std::size_t i) { return static_cast<std::uint16_t>(1000 + i); };
  for (std::size_t i = 0; i < vipGuardMaxFlows; ++i) Out(BuildPacket(Outbound(kUDP, kHost, port(i))));
  // Using the first flow again renews its time but not its place in the order of insertion.
  Out(BuildPacket(Outbound(kUDP, kHost, port(0))));
  // A fragmented reply on the first flow ties its later fragments to it.
  packetShape reply_spec = Reply(kUDP, kVIP, port(0));
  reply_spec.payload = 1000;
  auto down = Fragment(BuildPacket(reply_spec), 512);
  ASSERT_EQ(Dst(In(down[0])), kHost);
  ASSERT_EQ(core.tables().FragmentCount(), 1u);

  // One flow over the limit pushes out port(0), and the fragment record tied to it goes too. The
  // second flow and the new one must still map.
  Out(BuildPacket(Outbound(kUDP, kHost, port(vipGuardMaxFlows))));
  EXPECT_EQ(core.tables().FlowCount(), vipGuardMaxFlows);
  EXPECT_EQ(core.tables().FragmentCount(), 0u);
  const Bytes first_reply = BuildPacket(Reply(kUDP, kVIP, port(0)));
  EXPECT_EQ(In(first_reply), first_reply);
  EXPECT_EQ(In(down[1]), down[1]);
  EXPECT_EQ(Dst(In(BuildPacket(Reply(kUDP, kVIP, port(1))))), kHost);
  EXPECT_EQ(Dst(In(BuildPacket(Reply(kUDP, kVIP, port(vipGuardMaxFlows))))), kHost);
}

TEST_F(GuardCoreTest, FlowsLiveTenMinutesFromTheirLastOutboundPacket) {
  enum Step { kSend, kReplyMapped, kReplyUnmapped };
  // The wait passes before the step is taken, so the times in a row add up.
  struct Event {
    nanoseconds wait;
    Step step;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  // In "outbound renews" the reply comes at 18 minutes, 9 after the second send, and is mapped. In
  // "replies do not renew" the last reply comes 1 ns past 10 minutes after the only send; had the
  // reply at 9 minutes renewed the flow, it would be mapped.
  const Case cases[] = {
      {"reply at exactly 10 min", {{{}, kSend}, {minutes(10), kReplyMapped}}},
      {"reply past 10 min", {{{}, kSend}, {minutes(10) + nanoseconds(1), kReplyUnmapped}}},
      {"outbound renews", {{{}, kSend}, {minutes(9), kSend}, {minutes(9), kReplyMapped}}},
      {"replies do not renew",
       {{{}, kSend}, {minutes(9), kReplyMapped}, {minutes(1) + nanoseconds(1), kReplyUnmapped}}},
      {"sent again after expiry", {{{}, kSend}, {minutes(11), kSend}, {minutes(10), kReplyMapped}}},
  };
  std::uint16_t port = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock and the tables carry over between rows, so each row takes a port of its own.
    ++port;
    for (const Event& e : c.events) {
      clock.Advance(e.wait);
      if (e.step == kSend) {
        ASSERT_EQ(Src(Out(BuildPacket(Outbound(kTCP, kHost, port)))), kVIP);
        continue;
      }
      EXPECT_EQ(Dst(In(BuildPacket(Reply(kTCP, kVIP, port)))), e.step == kReplyMapped ? kHost : kVIP);
    }
  }
}

// Each packet is a broken form of one on a live flow, so that a check that
// trusted a bad field would have a mapping to apply.
TEST_F(GuardCoreTest, MalformedPacketsPassUnchangedBothWays) {
  for (std::uint8_t proto : {kTCP, kUDP}) {
    Out(BuildPacket(Outbound(proto)));
    const Bytes out = BuildPacket(Outbound(proto));
    const Bytes in = BuildPacket(Reply(proto));
    struct Case {
      const char* name;
      void (*mutate)(Bytes&);
    };
    // 0x4F claims a header of 15 words, 60 bytes, in a packet of 40. A total length of 23 leaves
    // three bytes after the header where the ports need four. Setting byte 6 to 0x20 sets the
    // more-fragments flag at offset 0, which marks a first fragment.
    const Case cases[] = {
        {"version 6 with an IPv4 header", [](Bytes& p) { p[0] = static_cast<std::uint8_t>(0x60 | (p[0] & 0x0F)); }},
        {"version 5", [](Bytes& p) { p[0] = static_cast<std::uint8_t>(0x50 | (p[0] & 0x0F)); }},
        {"header length below 20", [](Bytes& p) { p[0] = 0x44; }},
        {"header length beyond the packet", [](Bytes& p) { p.resize(40); p[0] = 0x4F; base::PutUint16(&p[2], 40); }},
        {"total length beyond the buffer",
         [](Bytes& p) { base::PutUint16(&p[2], static_cast<std::uint16_t>(p.size() + 1)); }},
        {"total length below the header", [](Bytes& p) { base::PutUint16(&p[2], 19); }},
        {"first fragment without both ports", [](Bytes& p) { base::PutUint16(&p[2], 23); p[6] = 0x20; }},
        // A first fragment cut short of its transport checksum: a new
        // address over the old checksum could not be mended later.
        {"first fragment cut short of its checksum", [](Bytes& p) {
           // The checksum starts at byte 16 of a TCP header and byte 6 of a UDP header. Total
           // lengths of 36 and 24 keep both ports but end before it.
           base::PutUint16(&p[2], static_cast<std::uint16_t>(p[9] == kTCP ? 36 : 24));
           p[6] = 0x20;
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " proto " + std::to_string(proto));
      Bytes o = out, i = in;
      c.mutate(o);
      c.mutate(i);
      EXPECT_EQ(Out(o), o);
      EXPECT_EQ(In(i), i);
    }
  }
  EXPECT_EQ(core.tables().FlowCount(), 2u) << "only the two valid packets made flows";
  // The rows marked as first fragments must leave no record for later fragments to follow.
  EXPECT_EQ(core.tables().UpFragmentCount(), 0u);
}

TEST_F(GuardCoreTest, EveryTruncationOfAValidPacketPassesUnchanged) {
  for (std::uint8_t proto : {kTCP, kUDP}) {
    packetShape shape = Outbound(proto);
    shape.options = 8;
    const Bytes out = BuildPacket(shape);
    const Bytes in = BuildPacket(Reply(proto));
    // Counted anew for each protocol, because the flow of the one before is still in the table.
    const std::size_t flows = core.tables().FlowCount();
    for (std::size_t n = 0; n < out.size(); ++n) {
      const Bytes cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_EQ(Out(cut), cut) << n;
    }
    ASSERT_EQ(core.tables().FlowCount(), flows) << "no truncation made a flow";
    // The whole packet goes out only after its truncations, so a flow made by one of them would
    // have shown. It also gives the cut replies below a live mapping that they must not use.
    ASSERT_EQ(Src(Out(out)), kVIP);
    for (std::size_t n = 0; n < in.size(); ++n) {
      const Bytes cut(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_EQ(In(cut), cut) << n;
    }
    ASSERT_EQ(Dst(In(in)), kHost);
  }
}

}  // namespace
}  // namespace tamrel::bridge::testpackets
