// The guard decides most packets without its lock, from a count of the flows
// that could hold their key. These tests hold every decision to what a plain
// table of the flows, looked up every time, would answer: in one thread
// across random traffic that fills, churns and evicts the table, and across
// two threads racing a flow's neighbours.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/tests/guard_fixture.h"

namespace tamrel::bridge::testpackets {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The flow table written out plainly: an ordered map searched on every
// packet, the insertion order in a list, expiry checked at each lookup.
class referenceFlows {
 public:
  using key = std::tuple<std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t>;  // proto, cport, rport, rip

  void remember(const key& k, std::uint32_t old_src, base::SteadyTime now) {
    auto [it, inserted] = flows_.try_emplace(k);
    if (inserted) order_.push_back(k);
    it->second = {old_src, now + vipGuardFlowTTL};
    if (order_.size() > vipGuardMaxFlows) forget(order_.front());
  }
  void forget(const key& k) {
    if (flows_.erase(k)) order_.remove(k);
  }
  std::optional<std::uint32_t> lookup(const key& k, base::SteadyTime now) {
    auto it = flows_.find(k);
    if (it == flows_.end()) return std::nullopt;
    if (it->second.second < now) {
      forget(k);
      return std::nullopt;
    }
    return it->second.first;
  }
  std::size_t size() const { return flows_.size(); }

 private:
  std::map<key, std::pair<std::uint32_t, base::SteadyTime>> flows_;
  std::list<key> order_;
};

// Pool addresses make flows, the virtual IP forgets them, the rest pass.
const std::uint32_t kSources[] = {kHost, kHost + 1, kVIP, V4("10.66.0.255"), V4("192.168.1.5")};
const std::uint32_t kRemotes[] = {kRemote, V4("198.51.100.20"), V4("203.0.113.5")};

TEST_F(GuardCoreTest, EveryDecisionMatchesAPlainFlowTable) {
  referenceFlows model;
  std::mt19937 rng(4105);
  // Ports over a range wider than the table holds, so it fills, evicts and
  // shares count slots between live and absent keys.
  auto port = [&] { return static_cast<std::uint16_t>(1000 + rng() % 6000); };
  // Most replies come on a flow sent on a moment ago, as on a real link.
  std::vector<referenceFlows::key> recent(64, {kTCP, port(), 443, kRemote});
  std::size_t mapped_out = 0, mapped_in = 0, unmapped_in = 0, max_flows = 0;
  for (int step = 0; step < 40000; ++step) {
    const std::uint32_t r = rng() % 1000;
    if (r < 2) clock.Advance(minutes(4));
    else if (r < 100) clock.Advance(milliseconds(rng() % 500));
    const base::SteadyTime now = clock.Now();
    const bool outbound = rng() % 2;
    referenceFlows::key flow{rng() % 16 == 0 ? kICMP : rng() % 2 ? kTCP : kUDP, port(), 443,
                             kRemotes[rng() % std::size(kRemotes)]};
    if (!outbound && rng() % 4) flow = recent[rng() % recent.size()];
    if (outbound) recent[step % recent.size()] = flow;
    const auto [proto, cport, rport, remote] = flow;
    packetShape shape{.proto = proto, .src = 0, .dst = remote, .sport = cport, .dport = rport,
                      .payload = rng() % 200, .seed = static_cast<std::uint8_t>(step)};
    const bool transport = proto != kICMP;
    if (outbound) {
      shape.src = kSources[rng() % std::size(kSources)];
      const Bytes sent = BuildPacket(shape);
      Bytes want = sent;
      if (shape.src == kVIP) {
        if (transport) model.forget(flow);
      } else if (core.samePool(shape.src)) {
        want = Readdressed(sent, kVIP, remote);
        if (transport) model.remember(flow, shape.src, now);
        ++mapped_out;
      }
      ASSERT_EQ(Out(sent), want) << "outbound step " << step;
    } else {
      std::swap(shape.sport, shape.dport);
      shape.src = remote;
      shape.dst = kVIP;
      const Bytes reply = BuildPacket(shape);
      std::optional<std::uint32_t> to = transport ? model.lookup(flow, now) : std::nullopt;
      ASSERT_EQ(In(reply), to ? Readdressed(reply, remote, *to) : reply) << "inbound step " << step;
      ++(to ? mapped_in : unmapped_in);
    }
    ASSERT_EQ(core.tables().FlowCount(), model.size()) << "step " << step;
    max_flows = std::max(max_flows, model.size());
  }
  // The traffic reached every path the counts decide.
  EXPECT_EQ(max_flows, vipGuardMaxFlows);
  EXPECT_GT(mapped_out, 1000u);
  EXPECT_GT(mapped_in, 1000u);
  EXPECT_GT(unmapped_in, 1000u);
}

// The host opens and forgets flows all around a live one while replies
// arrive on the other thread: the live flow is mapped back every time, and
// a flow never opened never is.
TEST_F(GuardCoreTest, ChurnOnOneThreadNeverHidesOrInventsAFlowOnTheOther) {
  constexpr int kRounds = 20000;
  ASSERT_EQ(Src(Out(BuildPacket(Outbound(kTCP)))), kVIP);
  const Bytes live_reply = BuildPacket(Reply(kTCP));
  const Bytes unopened_reply = BuildPacket(Reply(kTCP, kVIP, 39999));
  std::atomic<bool> done{false};
  std::jthread host([&] {
    std::mt19937 rng(7);
    for (int i = 0; i < kRounds; ++i) {
      const auto port = static_cast<std::uint16_t>(41000 + rng() % 3000);
      Out(BuildPacket(Outbound(kTCP, kHost + 1, port)));
      Out(BuildPacket(Outbound(kTCP, kVIP, port)));
    }
    done.store(true);
  });
  int replies = 0;
  while (!done.load() || replies < 1000) {
    ASSERT_EQ(Dst(In(live_reply)), kHost) << replies;
    ASSERT_EQ(In(unopened_reply), unopened_reply) << replies;
    ++replies;
  }
  host.join();
  EXPECT_EQ(core.tables().FlowCount(), 1u);
}

}  // namespace
}  // namespace tamrel::bridge::testpackets
