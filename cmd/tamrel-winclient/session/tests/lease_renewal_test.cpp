#include "cmd/tamrel-winclient/session/lease_renewal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;
using testsupport::wallTime;

const base::WallTime kExpiry = wallTime(1798735000);

TEST(RenewalPlan, RefreshesWithinTheGraceAndReconnectsOnceExpired) {
  struct Case {
    const char* name;
    base::WallTime expiry;
    std::chrono::nanoseconds ahead;  // expiry minus now
    std::chrono::nanoseconds grace;
    renewalAction want;
  };
  const std::vector<Case> cases = {
      {"no expiry", base::WallTime{}, -100s, 60s, renewalNone},
      {"90 s ahead", kExpiry, 90s, 60s, renewalNone},
      {"30 s ahead", kExpiry, 30s, 60s, renewalRefresh},
      {"grace just begun", kExpiry, 60s, 60s, renewalRefresh},
      {"just before the grace", kExpiry, 60s + 1ns, 60s, renewalNone},
      {"1 ns ahead", kExpiry, 1ns, 60s, renewalRefresh},
      {"at the expiry", kExpiry, 0s, 60s, renewalReconnect},
      {"past the expiry", kExpiry, -5s, 60s, renewalReconnect},
      {"negative grace is the default", kExpiry, 30s, -5s, renewalRefresh},
      {"negative grace, 90 s ahead", kExpiry, 90s, -5s, renewalNone},
      {"zero grace is the default", kExpiry, 59s, 0s, renewalRefresh},
      {"a short grace", kExpiry, 30s, 10s, renewalNone},
      {"a long grace", kExpiry, 90s, 120s, renewalRefresh},
  };
  for (const Case& c : cases) {
    const base::WallTime now = kExpiry - c.ahead;
    EXPECT_EQ(renewalPlan(c.expiry, now, c.grace), c.want) << c.name;
  }
}

TEST(LeaseRenewal, OnlyMaterialWithAnExpiryIsWatched) {
  LeaseMaterial material;
  material.PSK = "psk";
  EXPECT_FALSE(leaseRenewalFor(material));

  material.PolicyExpiresAt = kExpiry;
  auto orchestrator = leaseRenewalFor(material);
  ASSERT_TRUE(orchestrator);
  EXPECT_EQ(orchestrator->expiresAt, kExpiry);
  EXPECT_EQ(orchestrator->graceBefore, renewalDefaultGrace);
  EXPECT_EQ(orchestrator->material.PSK, "psk");

  EXPECT_EQ(Tick(&*orchestrator, kExpiry - 90s), renewalNone);
  EXPECT_EQ(Tick(&*orchestrator, kExpiry - 30s), renewalRefresh);
  EXPECT_EQ(Tick(&*orchestrator, kExpiry), renewalReconnect);
  // A decision changes nothing: the same tick decides the same again.
  EXPECT_EQ(Tick(&*orchestrator, kExpiry - 30s), renewalRefresh);
  EXPECT_EQ(Tick(nullptr, kExpiry), renewalNone);
}

TEST(LeaseRenewal, DecisionsAreLoggedByTheirWireNames) {
  EXPECT_EQ(renewalActionName(renewalRefresh), "refresh");
  EXPECT_EQ(renewalActionName(renewalReconnect), "reconnect");
  EXPECT_EQ(renewalActionName(renewalNone), "");
  EXPECT_EQ(static_cast<int>(renewalRefresh), 1);
  EXPECT_EQ(static_cast<int>(renewalReconnect), 2);
}

}  // namespace
}  // namespace tamrel::winclient
