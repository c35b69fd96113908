// The split filter keeps answers between packets. These tests run the same
// script of controller changes, clock steps and packets in two worlds: one
// classifies through the filter, the other asks the controller afresh for
// every packet, as the filter's steps read without any memory. Every
// packet must be decided alike, and the DNS map and route gate must end
// each step alike (a reused answer still touches what a fresh one would).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "splitrule/controller.h"
#include "splitrule/dns_message.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/filter_device.h"
#include "splitrule/packet_read.h"
#include "splitrule/tests/packet_fixtures.h"
#include "tun/ip_header.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::splitrule {
namespace {

using namespace testpackets;
using namespace std::chrono_literals;

const base::Addr kSystem = IP("10.66.0.2");
const base::Addr kForeign = IP("10.66.0.99");
const base::Addr kTunnelSite = IP("192.0.2.10");   // the final MATCH
const base::Addr kDirectSite = IP("203.0.113.9");  // direct by the remote rules' address block
const base::Addr kBuiltinDirect = IP("10.1.2.3");  // direct by the built-in rules
const base::Addr kShared = IP("198.51.100.20");    // learned for a direct and a tunnel name
const base::Addr kLearned = IP("198.51.100.21");   // learned for a direct name only
const base::Addr kHeld = IP("198.51.100.30");      // learned for a tunnel name only, then held
const base::Addr kTunnelDNS = IP("203.0.113.53");
const std::vector<std::string> kRules = {"DOMAIN-SUFFIX,direct.test,DIRECT", "IP-CIDR,203.0.113.0/24,DIRECT",
                                         "IP-CIDR,198.51.100.0/24,DIRECT", "MATCH,PROXY"};

// The filter's steps for one packet, asking everything afresh.
bool FreshPasses(Controller& ctrl, DNSResolver* dns, const Bytes& p) {
  if (auto udp = packetUDPv4(p); udp && udp->dstPort == dnsPort && parseDNSQuery(udp->payload)) return true;
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kIgnored);
  const bool sourceOK = ip && ip->Version() == 4 ? ctrl.SourceAllowed(ip->Source()) : !ctrl.LocalSourceGuardActive();
  if (!sourceOK) return false;
  const base::Addr dst = PacketDstIP(p);
  if (dns) {
    if (dns->tunnelDNSTarget(dst)) return true;
    if (dns->TunnelDNSOnly()) {
      if (auto l4 = packetL4Dport(p); l4 && l4->port == dnsPort) return true;
    }
  }
  if (!dst.IsValid()) return true;
  if (ctrl.DecideIP(dst) != Action::Direct) return true;
  if (ctrl.InTunnelPrefix(dst)) return true;
  if (ctrl.RouteGateActive() && !ctrl.RoutesApplied(dst) && ctrl.dns().hasMapping(dst)) {
    ctrl.HoldWindowRoute(dst);
    return true;
  }
  return false;
}

struct World {
  World() { core.setDNSResolver(resolver); }
  base::ManualClock clock;
  Controller ctrl{&clock};
  std::shared_ptr<DNSResolver> resolver = std::make_shared<DNSResolver>(ctrl, nullptr);
  filterCore core{ctrl, tun::NewMemoryDevice()};
};

using Change = std::function<void(World&)>;

void Learn(World& w, std::string_view name, const std::vector<base::Addr>& addrs, std::uint32_t ttl) {
  w.ctrl.dns().ObserveDNSMessage(DNSAnswer(1, name, addrs, ttl));
}

Change Advance(std::chrono::seconds by) {
  return [by](World& w) { w.clock.Advance(by); };
}

// Every decision input the filter reads, changed in turn, with clock steps
// that cross binding expiries, holds and the overflow window.
const struct Step {
  std::string name;
  Change change;
} kScript[] = {
    {"fresh", [](World&) {}},
    {"guard_on", [](World& w) { w.ctrl.SetLocalAddrs({kSystem}); }},
    {"remote_rules", [](World& w) { ASSERT_TRUE(w.ctrl.SetRemoteRules(kRules)); }},
    {"learn_direct_names", [](World& w) { Learn(w, "shop.direct.test", {kShared, kLearned}, 120); }},
    {"gate_active", [](World& w) { w.ctrl.SetRouteApplier([] { return base::Error(); }); }},
    {"learn_tunnel_names",
     [](World& w) {
       Learn(w, "video.example", {kShared}, 30);
       Learn(w, "stream.example", {kHeld}, 60);
     }},
    {"before_tunnel_binding_expiry", Advance(29s)},
    {"tunnel_binding_expired", Advance(2s)},
    {"routes_marked", [](World& w) { w.ctrl.MarkRoutesApplied({"198.51.100.21/32", "203.0.113.0/24"}); }},
    {"direct_bindings_expired_and_held", Advance(100s)},
    {"hold_refreshed_by_traffic", Advance(1000s)},
    {"hold_still_refreshed", Advance(1000s)},
    {"quiet_past_hold", Advance(1801s)},
    {"relearn_after_hold", [](World& w) { Learn(w, "stream.example", {kHeld}, 60); }},
    {"tunnel_prefix", [](World& w) { w.ctrl.SetTunnelPrefixes({*base::ParsePrefix("203.0.113.0/24")}); }},
    {"tunnel_prefix_cleared", [](World& w) { w.ctrl.SetTunnelPrefixes({}); }},
    {"guard_moved", [](World& w) { w.ctrl.SetLocalAddrs({kForeign}); }},
    {"guard_back", [](World& w) { w.ctrl.SetLocalAddrs({kSystem}); }},
    {"tunnel_only_dns",
     [](World& w) {
       ASSERT_TRUE(w.resolver->SetPolicyJSON(R"({"nameservers":["203.0.113.53"],"fallback":["203.0.113.53"]})"));
       ASSERT_TRUE(w.resolver->RequireTunnelDNS({"203.0.113.53"}));
     }},
    {"relearn_then_name_gone",
     [](World& w) {
       Learn(w, "cdn.example", {kLearned}, 300);
       Learn(w, "cdn.example", {kLearned}, 0);
     }},
    {"rules_reset", [](World& w) { w.ctrl.ResetRules(); }},
    {"overflow",
     [](World& w) {
       // One more address than the map holds, the first ones the shortest lived.
       for (int i = 0; i <= static_cast<int>(dnsMapMax); ++i) {
         Learn(w, "bulk.example", {base::Addr::V4(100, 64, static_cast<std::uint8_t>(i >> 8),
                                                  static_cast<std::uint8_t>(i))},
               i < 8 ? 10 : 600);
       }
     }},
    {"inside_overflow_window", Advance(9s)},
    {"overflow_window_closed", Advance(2s)},
    {"remote_rules_again", [](World& w) { ASSERT_TRUE(w.ctrl.SetRemoteRules(kRules)); }},
    {"hold_idle_ends", Advance(1801s)},
    {"resolver_replaced",
     [](World& w) {
       w.resolver = std::make_shared<DNSResolver>(w.ctrl, nullptr);
       w.core.setDNSResolver(w.resolver);
     }},
    {"guard_off", [](World& w) { w.ctrl.SetLocalAddrs({}); }},
    {"gate_inactive", [](World& w) { w.ctrl.SetRouteApplier(nullptr); }},
    {"long_quiet", Advance(7201s)},
};

std::vector<Bytes> Probes() {
  const Bytes query = DNSQuery(7, "www.example.com");
  // The first and the last share a source, so a step's change meets an
  // answer for that source the previous step left.
  return {
      TCPPacket(kSystem, kTunnelSite, 443),
      TCPPacket(kSystem, kHeld, 443),
      Hex("00112233"),
      UDP6Packet(IP("fd00:66::2"), 5000, IP("::ffff:198.51.100.20"), 443, query),
      UDP6Packet(IP("fd00:66::2"), 5000, IP("2001:db8::1"), 443, query),
      TCPPacket(kSystem, kDirectSite, 443),
      TCPPacket(kSystem, kBuiltinDirect, 443),
      TCPPacket(kSystem, kShared, 443),
      TCPPacket(kSystem, kLearned, 443),
      TCPPacket(kForeign, kTunnelSite, 443),
      TCPPacket(kForeign, kShared, 443),
      TCPPacket(kSystem, kTunnelDNS, 443),
      TCPPacket(kSystem, kDirectSite, 53),
      UDPPacket(kSystem, 5000, kDirectSite, 53, query),
      UDPPacket(kForeign, 5000, kDirectSite, 53, query),
      TCPPacket(kSystem, kShared, 80),
  };
}

// Looking at the map's state prunes it, which moves the generation and
// would make the filter take every answer again: the script runs once with
// packets alone, and once more looking at the state after every step.
TEST(FilterCache, DecidesEveryPacketAsAFreshDecisionWould) {
  const std::vector<Bytes> probes = Probes();
  for (const bool inspect : {false, true}) {
    SCOPED_TRACE(inspect ? "state inspected" : "packets alone");
    World cached, fresh;
    for (const auto& step : kScript) {
      SCOPED_TRACE(step.name);
      step.change(cached);
      step.change(fresh);
      // Twice: the second round meets the answers the first one left.
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < probes.size(); ++i) {
          SCOPED_TRACE("probe " + std::to_string(i) + " round " + std::to_string(round));
          EXPECT_EQ(cached.core.classify(probes[i]), FreshPasses(fresh.ctrl, fresh.resolver.get(), probes[i]));
        }
      }
      if (!inspect) continue;
      EXPECT_EQ(cached.ctrl.dns().LiveIPs(), fresh.ctrl.dns().LiveIPs());
      EXPECT_EQ(cached.ctrl.ExemptCIDRs(), fresh.ctrl.ExemptCIDRs());
      for (const auto& addr : {kShared, kLearned, kHeld}) {
        EXPECT_EQ(cached.ctrl.RoutesApplied(addr), fresh.ctrl.RoutesApplied(addr));
      }
    }
  }
}

// The script's answers are not all the same: a memory that answered with
// the first one it took would fail there too, but this pins the turns the
// script is built around.
TEST(FilterCache, ScriptTurnsDecisionsBothWays) {
  World w;
  const Bytes toShared = TCPPacket(kSystem, kShared, 443);
  w.ctrl.SetLocalAddrs({kSystem});
  ASSERT_TRUE(w.ctrl.SetRemoteRules(kRules));
  EXPECT_FALSE(w.core.classify(toShared));  // direct, gate inactive
  Learn(w, "shop.direct.test", {kShared}, 120);
  Learn(w, "video.example", {kShared}, 30);
  EXPECT_TRUE(w.core.classify(toShared));  // shared with a tunnel name
  w.clock.Advance(29s);
  EXPECT_TRUE(w.core.classify(toShared));
  w.clock.Advance(2s);
  EXPECT_FALSE(w.core.classify(toShared));  // the tunnel binding ran out
}

// A reading task classifies while another changes rules, learns names and
// moves the guard; once the changes stop, the reader's answers are the
// fresh ones. The clock stands still, so asking afresh in the same world
// changes nothing the reader depends on. Run under the thread sanitizer,
// this covers what the reader and the writers share.
TEST(FilterCache, ChangesFromAnotherTaskReachTheReader) {
  World w;
  const std::vector<Bytes> probes = Probes();
  std::atomic<bool> stop{false};
  std::atomic<int> passed{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (const auto& p : probes) passed += w.core.classify(p) ? 1 : 0;
    }
  });
  for (int i = 0; i < 300; ++i) {
    if (i % 2 == 0) {
      ASSERT_TRUE(w.ctrl.SetRemoteRules(kRules));
    } else {
      w.ctrl.ResetRules();
    }
    Learn(w, i % 3 == 0 ? "video.example" : "shop.direct.test", {kShared, kLearned}, 60);
    w.ctrl.SetLocalAddrs(i % 5 == 0 ? std::vector<base::Addr>{} : std::vector<base::Addr>{kSystem});
  }
  stop.store(true);
  reader.join();
  EXPECT_GT(passed.load(), 0);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE("probe " + std::to_string(i));
    const bool cachedAnswer = w.core.classify(probes[i]);
    EXPECT_EQ(cachedAnswer, FreshPasses(w.ctrl, w.resolver.get(), probes[i]));
  }
}

}  // namespace
}  // namespace tamrel::splitrule
