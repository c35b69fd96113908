// The session's own DNS: the policy that waits for the resolver, the one
// resolver a session makes, tunnel-only DNS closing the direct upstream,
// and how a stop leaves it; first on the DNS state alone with an activity
// flag the test sets, then on real sessions over loopback.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/session_dns.h"
#include "splitrule/dns_policy.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/tests/dns_test_server.h"
#include "splitrule/tests/dns_wire.h"
#include "transport/conn/resolve.h"
#include "transport/conn/udp.h"
#include "tun/testsupport/memory_device.h"

#include "bridge/data_plane.h"
#include "bridge/tests/ladder_fixture.h"
#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge {
namespace {

using namespace std::chrono_literals;

// A policy apart from both the built-in one and any the process holds.
constexpr std::string_view kLeasePolicy =
    R"({"nameservers":["198.51.100.1"],"fallback":["198.51.100.2"],"filter":["*.corp"]})";
constexpr std::string_view kOtherPolicy =
    R"({"nameservers":["203.0.113.1"],"fallback":["203.0.113.2"],"filter":["*.home"]})";

std::string Canonical(std::string_view text) {
  const auto parsed = splitrule::ParseDNSPolicyJSON(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? splitrule::FormatDNSPolicyJSON(&*parsed) : std::string();
}

// Every resolver the policy names: what tunnel-only DNS must cover.
std::vector<std::string> TunnelServersFor(std::string_view policyJSON) {
  return splitrule::TunnelDNSServers({}, policyJSON);
}

// The port of the direct upstream's shared socket; 0 once it is closed.
std::uint16_t UpstreamPort(const splitrule::DNSResolver& resolver) {
  return resolver.upstream() ? resolver.upstream()->LocalPort() : 0;
}

// Puts the process-wide policy back when a test changed it.
struct ProcessPolicyRestorer {
  const std::string saved = splitrule::DefaultDNSResolver().PolicyJSON();
  ~ProcessPolicyRestorer() { EXPECT_TRUE(splitrule::DefaultDNSResolver().SetPolicyJSON(saved)); }
};

struct SessionDNSTest : ::testing::Test {
  std::atomic<bool> active{true};
  sessionDNS dns{[this] { return active.load(); }};
  SessionDNSTest() { dns.initDNSOptions(); }
  ~SessionDNSTest() override { dns.closeDNS(); }
};

TEST_F(SessionDNSTest, PolicySetBeforeTheResolverIsTheOneItStartsWith) {
  ASSERT_TRUE(dns.SetDNSPolicy(kLeasePolicy));
  EXPECT_EQ(dns.DNSPolicyJSON(), Canonical(kLeasePolicy));

  auto resolver = dns.DNSResolver();
  ASSERT_TRUE(resolver) << resolver.error().Message();
  EXPECT_EQ((*resolver)->PolicyJSON(), Canonical(kLeasePolicy));
  EXPECT_FALSE((*resolver)->TunnelDNSOnly());
}

TEST_F(SessionDNSTest, TextThatDoesNotParseKeepsThePolicyInForce) {
  const std::vector<std::string> refused = {"", "not json", "[]", R"({"nameservers": 5})",
                                            R"({"nameservers": ["198.51.100.9"])"};
  for (const bool withResolver : {false, true}) {
    SCOPED_TRACE(withResolver ? "resolver made" : "no resolver yet");
    ASSERT_TRUE(dns.SetDNSPolicy(kLeasePolicy));
    if (withResolver) {
      ASSERT_TRUE(dns.DNSResolver());
    }
    for (const std::string& text : refused) {
      EXPECT_FALSE(dns.SetDNSPolicy(text)) << text;
      EXPECT_EQ(dns.DNSPolicyJSON(), Canonical(kLeasePolicy)) << text;
    }
    if (withResolver) {
      EXPECT_EQ((*dns.DNSResolver())->PolicyJSON(), Canonical(kLeasePolicy));
    }
  }
}

TEST_F(SessionDNSTest, PolicyTheResolverRefusesIsRefusedAndTheOldOneStays) {
  ASSERT_TRUE(dns.SetDNSPolicy(kLeasePolicy));
  ASSERT_TRUE(dns.RequireTunnelDNS(TunnelServersFor(kLeasePolicy)));
  // Its resolvers are outside the tunnel servers tunnel-only DNS allows.
  EXPECT_FALSE(dns.SetDNSPolicy(kOtherPolicy));
  EXPECT_EQ(dns.DNSPolicyJSON(), Canonical(kLeasePolicy));
  dns.closeDNS();
  EXPECT_EQ(dns.DNSPolicyJSON(), Canonical(kLeasePolicy)) << "the refused text never became the session's";
}

TEST_F(SessionDNSTest, ResetGivesTheBuiltInCanonicalText) {
  const std::string builtIn = splitrule::FormatDNSPolicyJSON(nullptr);
  const splitrule::DNSPolicy defaults = splitrule::DefaultDNSPolicy();
  EXPECT_EQ(builtIn, splitrule::FormatDNSPolicyJSON(&defaults));
  for (const bool withResolver : {false, true}) {
    SCOPED_TRACE(withResolver ? "resolver made" : "no resolver yet");
    ASSERT_TRUE(dns.SetDNSPolicy(kLeasePolicy));
    if (withResolver) {
      ASSERT_TRUE(dns.DNSResolver());
    }
    dns.ResetDNSPolicy();
    EXPECT_EQ(dns.DNSPolicyJSON(), builtIn);
  }
}

TEST(SessionDNSFresh, PolicyIsTheProcessWideOneAsItWasAtTheStart) {
  ProcessPolicyRestorer restore;
  sessionDNS uninitialised([] { return true; });
  ASSERT_TRUE(splitrule::DefaultDNSResolver().SetPolicyJSON(kLeasePolicy));
  EXPECT_EQ(uninitialised.DNSPolicyJSON(), Canonical(kLeasePolicy)) << "nothing of its own: the process's";

  sessionDNS started([] { return true; });
  started.initDNSOptions();
  ASSERT_TRUE(splitrule::DefaultDNSResolver().SetPolicyJSON(kOtherPolicy));
  EXPECT_EQ(started.DNSPolicyJSON(), Canonical(kLeasePolicy));
  auto resolver = started.DNSResolver();
  ASSERT_TRUE(resolver);
  EXPECT_EQ((*resolver)->PolicyJSON(), Canonical(kLeasePolicy));
  started.closeDNS();
}

TEST_F(SessionDNSTest, TwoCallsGiveOneResolverOverOneUpstream) {
  auto first = dns.DNSResolver();
  auto second = dns.DNSResolver();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE((*first)->upstream(), splitrule::DefaultDNSResolver().upstream()) << "an upstream of its own";
  EXPECT_NE(UpstreamPort(**first), 0);
}

TEST_F(SessionDNSTest, InactiveSessionHasNoResolver) {
  active = false;
  auto resolver = dns.DNSResolver();
  ASSERT_FALSE(resolver);
  EXPECT_TRUE(base::Is(resolver.error(), ErrNoActiveDNSSession));
  EXPECT_EQ(resolver.error().Message(), "bridge has no active DNS session");
  EXPECT_FALSE(dns.RequireTunnelDNS(TunnelServersFor(dns.DNSPolicyJSON())));
}

// The session stops while the upstream's socket is being made: the first
// look at the state sees it up, the second no longer.
TEST(SessionDNSStopping, StopWhileTheUpstreamIsMadeStoresNothing) {
  std::atomic<int> looks{0};
  sessionDNS dns([&] { return looks++ != 1; });
  dns.initDNSOptions();
  auto resolver = dns.DNSResolver();
  ASSERT_FALSE(resolver);
  EXPECT_TRUE(base::Is(resolver.error(), ErrDNSSessionStopped));
  EXPECT_EQ(resolver.error().Message(), "bridge DNS session stopped");

  auto made = dns.DNSResolver();
  ASSERT_TRUE(made) << "nothing half-made was kept";
  EXPECT_NE(UpstreamPort(**made), 0);
  dns.closeDNS();
}

TEST_F(SessionDNSTest, TunnelOnlyDNSClosesTheUpstreamOnceAndKeepsTheResolver) {
  auto resolver = dns.DNSResolver();
  ASSERT_TRUE(resolver);
  ASSERT_NE(UpstreamPort(**resolver), 0);

  EXPECT_FALSE(dns.RequireTunnelDNS({"192.0.2.53"})) << "does not cover the policy's resolvers";
  EXPECT_NE(UpstreamPort(**resolver), 0) << "a refusal leaves the upstream open";
  EXPECT_FALSE((*resolver)->TunnelDNSOnly());

  const auto servers = TunnelServersFor(dns.DNSPolicyJSON());
  ASSERT_TRUE(dns.RequireTunnelDNS(servers));
  EXPECT_TRUE((*resolver)->TunnelDNSOnly());
  EXPECT_EQ(UpstreamPort(**resolver), 0) << "no DNS of this session may leave outside the tunnel";

  EXPECT_TRUE(dns.RequireTunnelDNS(servers)) << "nothing left to close";
  auto again = dns.DNSResolver();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *resolver);
  dns.closeDNS();
}

TEST_F(SessionDNSTest, CloseForgetsTheResolverClosesItsUpstreamAndKeepsThePolicy) {
  ASSERT_TRUE(dns.SetDNSPolicy(kLeasePolicy));
  auto resolver = dns.DNSResolver();
  ASSERT_TRUE(resolver);
  dns.closeDNS();
  EXPECT_EQ(UpstreamPort(**resolver), 0);
  EXPECT_EQ(dns.DNSPolicyJSON(), Canonical(kLeasePolicy));
  dns.closeDNS();  // a second close has nothing left to close
  auto next = dns.DNSResolver();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *resolver);
}

// A DNS stub on a free loopback port that answers every query with one A
// record.
class LoopbackDNSStub {
 public:
  LoopbackDNSStub() : socket_(transport::ListenUDP(base::AddrPort(base::Addr::V4(127, 0, 0, 1), 0)).value()) {
    reader_ = std::jthread([this] {
      std::vector<std::uint8_t> buffer(65535);
      for (;;) {
        auto got = socket_->ReadFrom(buffer);
        if (!got) return;
        const splitrule::testwire::Bytes query(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got->n));
        base::IgnoreError(socket_->WriteTo(splitrule::testnet::AnswerA(query, kAnswer), got->from),
                          "an answer that cannot leave shows as an exchange without answer");
      }
    });
  }
  ~LoopbackDNSStub() {
    base::IgnoreError(socket_->Close(), "the stub's last act; it ends its reader");
    reader_.join();
  }
  std::string Address() const { return socket_->LocalAddr().String(); }

  static constexpr std::array<std::uint8_t, 4> kAnswer{10, 1, 2, 3};

 private:
  std::unique_ptr<transport::UDPConn> socket_;
  std::jthread reader_;
};

// The upstream the session makes reaches a server through its own socket
// maker and address resolver.
TEST_F(SessionDNSTest, UpstreamExchangesWithALoopbackServer) {
  LoopbackDNSStub stub;
  auto resolver = dns.DNSResolver();
  ASSERT_TRUE(resolver);
  const splitrule::testwire::Bytes query = splitrule::testwire::Query(0x4242, "stub.test");
  auto answer = (*resolver)->upstream()->Exchange(stub.Address(), query, 2s);
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(*answer, splitrule::testnet::AnswerA(query, LoopbackDNSStub::kAnswer));
}

TEST(SessionDNSUpstreamResolve, AddressWithinTheLimit) {
  struct Case {
    const char* address;
    std::chrono::nanoseconds limit;
    base::Error want;  // empty: resolves to address itself
  };
  const Case cases[] = {
      {"127.0.0.1:53", 1s, {}},
      {"[::1]:5353", 1s, {}},
      {"127.0.0.1:0", 1s, transport::ErrInvalidUDPPort},
      // A name needs a lookup, and the limit has passed before it starts.
      {"localhost:53", 0ns, base::ErrDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto addr = sessionDNS::dnsUpstreamResolve(c.address, c.limit);
    if (!c.want) {
      ASSERT_TRUE(addr) << addr.error().Message();
      EXPECT_EQ(addr->String(), c.address);
    } else {
      ASSERT_FALSE(addr);
      EXPECT_TRUE(base::Is(addr.error(), c.want)) << addr.error().Message();
    }
  }
}

}  // namespace

namespace sessiontest {
namespace {

struct SessionWithDNSTest : ::testing::Test {
  TestClock clock;
  BeatGate gate;
  ServerOnLoopback peer{AssigningVIP({.muteEchoes = true})};
  std::shared_ptr<Bridge> bridge = OpenOverUDP(peer, clock, gate);
};

TEST_F(SessionWithDNSTest, OneResolverWhileUpThenNoneAfterStop) {
  ASSERT_TRUE(bridge);
  bridge->initDNSOptions();
  ASSERT_TRUE(bridge->SetDNSPolicy(kLeasePolicy));
  auto connected = bridge->DNSResolver();
  ASSERT_TRUE(connected) << connected.error().Message();
  EXPECT_EQ((*connected)->PolicyJSON(), Canonical(kLeasePolicy));

  ASSERT_FALSE(bridge->Attach(WrapDataPlane(tun::NewMemoryDevice(), *connected)));
  ASSERT_EQ(bridge->State(), stateRunning);
  auto running = bridge->DNSResolver();
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, *connected);

  ASSERT_FALSE(bridge->Stop());
  EXPECT_EQ(UpstreamPort(**connected), 0) << "the stop closed the direct upstream";
  auto stopped = bridge->DNSResolver();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "bridge has no active DNS session");
  EXPECT_FALSE(bridge->RequireTunnelDNS(TunnelServersFor(kLeasePolicy)));
  EXPECT_EQ(bridge->DNSPolicyJSON(), Canonical(kLeasePolicy)) << "the last policy stays readable";
}

TEST_F(SessionWithDNSTest, TunnelOnlyDNSOnALiveSession) {
  ASSERT_TRUE(bridge);
  bridge->initDNSOptions();
  auto resolver = bridge->DNSResolver();
  ASSERT_TRUE(resolver);
  const auto servers = TunnelServersFor(bridge->DNSPolicyJSON());
  ASSERT_TRUE(bridge->RequireTunnelDNS(servers));
  EXPECT_EQ(UpstreamPort(**resolver), 0);
  EXPECT_TRUE(bridge->RequireTunnelDNS(servers));
  ASSERT_FALSE(bridge->Stop()) << "the stop finds no upstream left to close";
  EXPECT_EQ(bridge->State(), stateStopped);
}

}  // namespace
}  // namespace sessiontest

namespace testing {
namespace {

// Connect hands over sessions whose policy is the process's as it was when
// Connect returned, whichever path connected.
class ConnectDNSTest : public LadderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectDNSTest, SessionPolicyStartsAsTheProcessWideOne) {
  const bool throughEntry = GetParam();
  ProcessPolicyRestorer restore;
  server();
  const std::uint16_t port = serveUDP();
  ASSERT_TRUE(splitrule::DefaultDNSResolver().SetPolicyJSON(kLeasePolicy));

  std::vector<ConnectOption> options;
  if (throughEntry) options.push_back(WithEntryCandidates({{"127.0.0.1", port, "udp"}}));
  auto bridge = Connect(loopbackAddress(port), kPSK, std::move(options));
  ASSERT_TRUE(bridge) << bridge.error().Message();
  EXPECT_EQ((*bridge)->ConnectedEntry().empty(), !throughEntry);

  ASSERT_TRUE(splitrule::DefaultDNSResolver().SetPolicyJSON(kOtherPolicy));
  EXPECT_EQ((*bridge)->DNSPolicyJSON(), Canonical(kLeasePolicy));
  EXPECT_FALSE((*bridge)->Stop());
}

INSTANTIATE_TEST_SUITE_P(Paths, ConnectDNSTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Entry" : "Ladder"; });

}  // namespace
}  // namespace testing
}  // namespace tamrel::bridge
