/*
 * Checks what an attempt's settlement reports to the control plane: how often, with which seconds,
 * and when it stays silent. A fake control plane records the requests, and a manual clock supplies
 * the time, so durations are exact and no test sleeps. The tests set a lease, optionally mark the
 * connection, settle, and then read the recorded bodies or the captured log.
 */
#include "cmd/tamrel-winclient/connect/attempt_settlement.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/log_capture.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient {
namespace {

class AttemptSettlementTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    fake_->Script(testpeers::fakeConnectionUsagePath,
                  testpeers::EnvelopeReply(true, testpeers::ConnectionUsageData(testpeers::FakeLease{})));
    config_.APIBase = fake_->BaseURL();
    config_.SessionToken = "tok";
  }

  // The bodies of the usage reports that reached the fake.
  std::vector<nlohmann::json> Reports() const {
    std::vector<nlohmann::json> bodies;
    // Other paths are left out, so the counts below are of usage reports alone.
    for (const auto& request : fake_->Requests()) {
      if (request.path == testpeers::fakeConnectionUsagePath) bodies.push_back(nlohmann::json::parse(request.body));
    }
    return bodies;
  }

  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  Config config_;
  base::ManualClock clock_;
};

TEST_F(AttemptSettlementTest, ReportsALeaseNeverConnectedWithZeroSecondsOnce) {
  attemptSettlement settlement(config_, clock_);
  settlement.setLeaseRef("lease_fake_1");
  // Time passes but markConnected() is never called, so the report must say 0 and not 30.
  clock_.Advance(std::chrono::seconds(30));
  settlement.settle();
  // The second call must add no report.
  settlement.settle();
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["connected_seconds"], 0);
  EXPECT_EQ(reports[0]["connection_lease_ref"], "lease_fake_1");
}

TEST_F(AttemptSettlementTest, ReportsTheWholeSecondsSinceTheTunnelCameUp) {
  attemptSettlement settlement(config_, clock_);
  settlement.setLeaseRef("lease_fake_1");
  clock_.Advance(std::chrono::seconds(5));
  settlement.markConnected();
  // Only time after markConnected() counts, and part seconds are cut off: 42.7 s gives 42, neither
  // 43 nor the 47 that the earlier 5 s would make.
  clock_.Advance(std::chrono::milliseconds(42700));
  settlement.settle();
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["connected_seconds"], 42);
}

TEST_F(AttemptSettlementTest, SendsNothingWithoutALeaseOrAConnection) {
  base::testsupport::LogCapture logs;
  attemptSettlement settlement(config_, clock_);
  // No lease was set, so there is nothing to settle and not even a log line is due.
  settlement.settle();
  EXPECT_TRUE(fake_->Requests().empty());
  EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(AttemptSettlementTest, WithoutTokenOrBaseLogsOneLineAndSendsNothing) {
  struct Case {
    const char* name;
    std::string token;
    std::string base;
  };
  // Blanks must count as missing. The word base in the last column is only a marker that keeps the
  // fake's address.
  const Case cases[] = {{"no token", "  ", "base"}, {"no base", "tok", " "}};
  for (const Case& c : cases) {
    base::testsupport::LogCapture logs;
    Config config = config_;
    config.SessionToken = c.token;
    if (c.base != "base") config.APIBase = c.base;
    attemptSettlement settlement(config, clock_);
    settlement.setLeaseRef("lease_fake_1");
    settlement.settle();
    // Settling again must not repeat the log line, hence the count of 1 below.
    settlement.settle();
    EXPECT_EQ(logs.Count("tamrel/winclient: 未登录或无控制面，跳过会话结算"), 1) << c.name;
    EXPECT_EQ(logs.Lines().size(), 1u) << c.name;
  }
  // The case without a token still points at the fake, so a report sent by mistake would show up
  // here.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(AttemptSettlementTest, AFailedReportIsLoggedNotRaised) {
  // The control plane now refuses the report; settle() must still return normally and log the
  // failure once.
  fake_->Script(testpeers::fakeConnectionUsagePath, testpeers::EnvelopeReply(false, nullptr, "server_error"));
  base::testsupport::LogCapture logs;
  attemptSettlement settlement(config_, clock_);
  settlement.setLeaseRef("lease_fake_1");
  settlement.settle();
  EXPECT_EQ(logs.Count("tamrel/winclient: 会话结算失败（不阻断清理）: "), 1);
}

}  // namespace
}  // namespace tamrel::winclient
