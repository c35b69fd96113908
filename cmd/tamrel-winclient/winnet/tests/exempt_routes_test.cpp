/*
 * Checks the routes that keep direct prefixes on the physical network while the tunnel is up. The
 * first tests cover the pure steps: cleaning a CIDR list, dropping what tunnel routes claim, and
 * deriving the wanted set from split rules and DNS policy. The later ones run syncExemptRoutes on
 * a run with a pinned server and compare the host's routes, the run state and the answers of the
 * split rule controller. That controller is shared between tests, so the fixture loads the rules
 * before each test and resets the split material after it.
 */
#include "cmd/tamrel-winclient/winnet/exempt_routes.h"

#include <gtest/gtest.h>

#include <future>

#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/tests/route_test_host.h"
#include "splitrule/controller.h"

namespace tamrel::winclient {
namespace {

using namespace routetest;

// Dereferences the parse result unchecked, so it is for valid literals only.
base::Addr ip(std::string_view text) { return *base::ParseAddr(text); }

// Ignores resets and refuses changes, so the policy stays as constructed. The optional hook runs
// inside the read, on the reader's thread, which lets a test observe what the reader holds at that
// moment.
class fixedDNSPolicy final : public sessionDNSPolicy {
 public:
  explicit fixedDNSPolicy(std::string policy, std::function<void()> onRead = nullptr)
      : policy_(std::move(policy)), onRead_(std::move(onRead)) {}
  std::string DNSPolicyJSON() const override {
    if (onRead_) onRead_();
    return policy_;
  }
  void ResetDNSPolicy() override {}
  bool SetDNSPolicy(std::string_view) override { return false; }

 private:
  std::string policy_;
  std::function<void()> onRead_;
};

// Direct: 203.0.113.0/24 and one resolver's host; everything else tunnelled.
const std::vector<std::string> kRules = {"IP-CIDR,203.0.113.0/24,DIRECT", "IP-CIDR,198.51.100.53/32,DIRECT",
                                         "MATCH,PROXY"};

class ExemptRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(splitrule::DefaultController().SetRemoteRules(kRules)); }
  void TearDown() override { resetSplitMaterial(); }
};

TEST(NormalizeExemptCIDRs, MaskedIPv4SortedOnce) {
  EXPECT_EQ(normalizeExemptCIDRs({" 10.1.2.3/8", "10.0.0.0/8", "2001:db8::/32", "junk", "192.168.1.7/24",
                                  "9.9.9.9/32", "10.200.0.0/8"}),
            (std::vector<std::string>{"10.0.0.0/8", "192.168.1.0/24", "9.9.9.9/32"}));
  EXPECT_TRUE(normalizeExemptCIDRs({}).empty());
}

TEST(FilterExemptVsTunnels, MoreSpecificOrEqualTunnelRouteWins) {
  struct Case {
    std::string name;
    std::vector<std::string> exempt, tunnels, kept;
  };
  const Case cases[] = {
      {"default takeover filters nothing", {"10.1.0.0/16", "11.0.0.0/8"}, {"0.0.0.0/0"}, {"10.1.0.0/16", "11.0.0.0/8"}},
      {"takeover halves filter nothing", {"10.1.0.0/16"}, {"0.0.0.0/1", "128.0.0.0/1"}, {"10.1.0.0/16"}},
      {"inside a tunnel route", {"10.1.0.0/16", "11.0.0.0/8"}, {"10.0.0.0/8"}, {"11.0.0.0/8"}},
      {"equal to a tunnel route", {"10.0.0.0/8"}, {" 10.0.0.0/8 "}, {}},
      {"wider than the tunnel route", {"10.0.0.0/8"}, {"10.1.0.0/16"}, {"10.0.0.0/8"}},
      {"unparsable entries go", {"junk", "11.0.0.0/8"}, {"bad", "10.0.0.0/8"}, {"11.0.0.0/8"}},
      {"order kept", {"12.0.0.0/8", "11.0.0.0/8"}, {}, {"12.0.0.0/8", "11.0.0.0/8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterExemptVsTunnels(c.exempt, c.tunnels), c.kept);
  }
}

TEST_F(ExemptRoutesTest, WantSetFollowsTheDNSMode) {
  const fixedDNSPolicy policy(R"({"fallback":["8.8.4.4"],"filter":[],"nameservers":["9.9.9.9","2001:db8::53"]})");
  const fixedDNSPolicy broken("{not json");
  struct Case {
    std::string name;
    const sessionDNSPolicy* holder;
    std::optional<std::vector<std::string>> targets;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"policy name servers reached directly", &policy, std::nullopt,
       {"198.51.100.53/32", "203.0.113.0/24", "9.9.9.9/32"}},
      {"unreadable policy adds nothing", &broken, std::nullopt, {"198.51.100.53/32", "203.0.113.0/24"}},
      {"a tunnel DNS server is never exempted", &policy, std::vector<std::string>{" 198.51.100.53 ", "not an address"},
       {"203.0.113.0/24"}},
      {"a mapped target counts as IPv4", &policy, std::vector<std::string>{"::ffff:198.51.100.53"},
       {"203.0.113.0/24"}},
      {"a target inside a wider exemption leaves it", &policy, std::vector<std::string>{"203.0.113.9"},
       {"198.51.100.53/32", "203.0.113.0/24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exemptRouteWantSet(*c.holder, c.targets), c.want);
  }
}

// A run that has pinned its server through the physical gateway.
struct pinnedRun : routeRun {
  // Kept as a member so that tests can look for this exact route on the host after a sync.
  ownedWinRoute pin{"203.0.113.7/32", "192.168.1.1", kPhysicalIndex, kMetric};

  pinnedRun() {
    recordNetwork();
    rt.st.PinServer = "203.0.113.7:443";
    // EXPECT is used because a fatal assertion cannot return from a constructor. The tunnel route
    // is added alongside the pin so that physicalPrefixes has something to leave out.
    EXPECT_FALSE(rt.addRoutes({pin, {"0.0.0.0/1", "0.0.0.0", kTunnelIndex, kMetric}}));
  }

  // Keeps the order of the saved routes, so the pin, added first, leads the expected lists.
  std::vector<std::string> physicalPrefixes() const {
    std::vector<std::string> out;
    for (const auto& route : saved()) {
      if (route.Index == kPhysicalIndex) out.push_back(route.Prefix);
    }
    return out;
  }
};

TEST_F(ExemptRoutesTest, SyncFollowsTheWantedSetAndKeepsThePin) {
  pinnedRun run;
  splitrule::Controller& controller = splitrule::DefaultController();
  // Does nothing, because this test calls syncExemptRoutes directly instead of going through the
  // controller.
  controller.SetRouteApplier([] { return base::Error(); });

  ASSERT_FALSE(run.rt.syncExemptRoutes({"198.51.100.7/24", "203.0.113.7/32", "10.5.0.0/16", "2001:db8::/32"},
                                       {"10.0.0.0/8"}, kMetric));
  EXPECT_EQ(run.physicalPrefixes(), (std::vector<std::string>{"203.0.113.7/32", "198.51.100.0/24"}));
  EXPECT_EQ(run.rt.st.ExemptRoutes, (std::vector<std::string>{"198.51.100.0/24", "203.0.113.7/32"}));
  auto saved = LoadWinRunState(run.rt.dir);
  // Two checks: the load succeeded, and there was a saved state to load.
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->ExemptRoutes, run.rt.st.ExemptRoutes);
  EXPECT_TRUE(controller.RoutesApplied(ip("198.51.100.20")));
  EXPECT_FALSE(controller.RoutesApplied(ip("192.0.2.1")));
  const ownedWinRoute exemption{"198.51.100.0/24", "192.168.1.1", kPhysicalIndex, kMetric};
  auto onHost = run.onHost();
  EXPECT_NE(std::find(onHost.begin(), onHost.end(), exemption), onHost.end());

  // The prefix no longer wanted goes; the pin stays even though it is not named.
  ASSERT_FALSE(run.rt.syncExemptRoutes({"192.0.2.0/24"}, {"10.0.0.0/8"}, kMetric));
  EXPECT_EQ(run.physicalPrefixes(), (std::vector<std::string>{"203.0.113.7/32", "192.0.2.0/24"}));
  EXPECT_EQ(run.rt.st.ExemptRoutes, (std::vector<std::string>{"192.0.2.0/24"}));
  onHost = run.onHost();
  EXPECT_EQ(std::find(onHost.begin(), onHost.end(), exemption), onHost.end());
  EXPECT_NE(std::find(onHost.begin(), onHost.end(), run.pin), onHost.end());
  EXPECT_TRUE(controller.RoutesApplied(ip("192.0.2.1")));
  EXPECT_FALSE(controller.RoutesApplied(ip("198.51.100.20")));

  // A sync that wants what is there changes nothing on the host.
  const auto calls = run.runs("routes-create") + run.runs("routes-delete");
  ASSERT_FALSE(run.rt.syncExemptRoutes({"192.0.2.0/24"}, {}, kMetric));
  EXPECT_EQ(run.runs("routes-create") + run.runs("routes-delete"), calls);
}

TEST_F(ExemptRoutesTest, FailedSyncKeepsThePreviouslyAppliedSet) {
  pinnedRun run;
  splitrule::Controller& controller = splitrule::DefaultController();
  controller.SetRouteApplier([] { return base::Error(); });
  ASSERT_FALSE(run.rt.syncExemptRoutes({"192.0.2.0/24"}, {}, kMetric));
  // Planted after the first sync, so that one succeeds and leaves a set to fall back on. The
  // second then fails, and neither ExemptRoutes nor the controller may claim the new prefix.
  plantFault(hostFault("routes-create", "", 0, "New-NetRoute : Access is denied."));
  EXPECT_TRUE(run.rt.syncExemptRoutes({"192.0.2.0/24", "198.51.100.0/24"}, {}, kMetric));
  EXPECT_EQ(run.rt.st.ExemptRoutes, (std::vector<std::string>{"192.0.2.0/24"}));
  EXPECT_FALSE(controller.RoutesApplied(ip("198.51.100.20")));
}

TEST_F(ExemptRoutesTest, ApplierSyncsUnderTheLockThroughTheGateUntilTeardown) {
  pinnedRun run;
  std::mutex routeSyncLock;
  std::atomic<bool> teardown{false};
  bool lockHeldWhileReading = false;
  // Another task tries the lock while the applier reads the policy.
  const fixedDNSPolicy policy(R"({"fallback":[],"filter":[],"nameservers":["9.9.9.9"]})", [&] {
    // The attempt must come from another thread, since try_lock on a std::mutex the caller already
    // owns is undefined. A successful attempt unlocks again, and get() waits for the answer before
    // the policy is returned.
    lockHeldWhileReading = !std::async(std::launch::async, [&] {
                              if (!routeSyncLock.try_lock()) return false;
                              routeSyncLock.unlock();
                              return true;
                            }).get();
  });
  splitrule::Controller& controller = splitrule::DefaultController();
  // The mutex and the atomic cannot be copied, so the applier works on these very objects; that is
  // how the later store to teardown reaches it.
  controller.SetRouteApplier(exemptRouteApplier(
      {run.rt, routeSyncLock, teardown, policy, std::nullopt, {"0.0.0.0/0"}, kMetric}));

  ASSERT_FALSE(controller.SyncExemptRoutes());
  EXPECT_TRUE(lockHeldWhileReading);
  EXPECT_EQ(run.physicalPrefixes(),
            (std::vector<std::string>{"203.0.113.7/32", "198.51.100.53/32", "203.0.113.0/24", "9.9.9.9/32"}));
  EXPECT_TRUE(controller.RoutesApplied(ip("203.0.113.20")));

  teardown = true;
  // After teardown the sync has to end with errWinDisconnect before it makes any host call, so the
  // total number of calls is compared, not just the route ones.
  const auto calls = run.host.Read().Calls.size();
  EXPECT_TRUE(base::Is(controller.SyncExemptRoutes(), errWinDisconnect));
  EXPECT_EQ(run.host.Read().Calls.size(), calls);
}

}  // namespace
}  // namespace tamrel::winclient
