#include "cmd/tamrel-winclient/session/usage_settlement.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/session/lease_protection.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"
#include "platform/tests/key_directory_fixture.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::wallTime;

constexpr std::string_view kUnconfirmedLog = "tamrel/winclient: 残留会话结算未获确认（不阻断网络归位）";
constexpr std::string_view kUnreadableRefLog =
    "tamrel/winclient: 无法验证残留结算引用；继续网络归位，不改为空租约结算";
constexpr std::string_view kNoAPIBaseLog = "tamrel/winclient: 残留会话未记录控制面地址，不结算（继续网络归位）";
constexpr std::string_view kOtherAPIBaseLog = "tamrel/winclient: 残留会话属于另一控制面，不在此结算（继续网络归位）";

bool neverAlive(const WinRunState&) { return false; }

class UsageSettlementTest : public platform::testsupport::KeyDirectoryTest {
 protected:
  void SetUp() override {
    KeyDirectoryTest::SetUp();
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    ReplyWith({{"status", "ok"}});
  }

  void ReplyWith(const json& data) {
    fake_->Script(testpeers::fakeConnectionUsagePath, testpeers::EnvelopeReply(true, data));
  }

  std::vector<testpeers::RecordedRequest> UsageReports() const {
    std::vector<testpeers::RecordedRequest> reports;
    for (auto& request : fake_->Requests()) {
      if (request.path == testpeers::fakeConnectionUsagePath) reports.push_back(request);
    }
    return reports;
  }

  std::string StateDir() const { return (Root() / "state").string(); }

  // A dead run's record of this fake's lease: 70.75 s connected.
  WinRunState DeadRecord() const {
    WinRunState state = testsupport::runningRecord();
    state.StartedAt = wallTime(1798734929, 250'000'000);
    state.UpdatedAt = wallTime(1798735000);
    state.LeaseRef = "lease_dead_1";
    state.APIBase = fake_->BaseURL();
    return state;
  }

  std::unique_ptr<testpeers::FakeControlPlane> fake_;
};

TEST_F(UsageSettlementTest, OnlyAConfirmedReportSettles) {
  struct Case {
    const char* name;
    json data;
    bool settles;
  };
  const std::vector<Case> cases = {
      {"ok", {{"status", "ok"}}, true},
      {"accepted", {{"status", "accepted"}}, false},
      {"no status", {{"settled", true}}, false},
      {"status not text", {{"status", true}}, false},
  };
  for (const Case& c : cases) {
    ReplyWith(c.data);
    base::Error err = settleConnectionUsage(fake_->BaseURL() + "/", " tok ", winclientAppVersion, 42, "lease_1");
    if (c.settles) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err, errWinUsageNotConfirmed) << c.name << ": " << err.Message();
    }
  }
  auto reports = UsageReports();
  ASSERT_EQ(reports.size(), cases.size());
  EXPECT_EQ(json::parse(reports[0].body), json({{"connected_seconds", 42}, {"connection_lease_ref", "lease_1"}}));
  EXPECT_EQ(reports[0].Header("Authorization"), "Bearer tok");
}

TEST_F(UsageSettlementTest, AReportIsBoundedByItsOwnTimeout) {
  auto client = usageReportClient(fake_->BaseURL(), "tok", winclientAppVersion);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->HTTP.Timeout(), settleRequestTimeout);
  EXPECT_EQ(settleRequestTimeout, 5s);
}

// What a dead run's record makes the next run send: nothing, or one report
// with the connected seconds and the reference it left.
TEST_F(UsageSettlementTest, ADeadRunIsSettledWithTheControlPlaneItRecorded) {
  struct Case {
    const char* name;
    std::function<void(WinRunState&)> change;
    std::optional<json> report;  // none: nothing is sent
    std::string_view log;        // the one line logged, if any
  };
  const std::string base = fake_->BaseURL();
  auto sent = [](std::int64_t seconds, std::string ref) {
    return json({{"connected_seconds", seconds}, {"connection_lease_ref", std::move(ref)}});
  };
  const std::vector<Case> cases = {
      {"connected time truncated", [](WinRunState&) {}, sent(70, "lease_dead_1"), ""},
      {"updated before started", [](WinRunState& s) { s.UpdatedAt = s.StartedAt - 10s; },
       sent(0, "lease_dead_1"), ""},
      {"never updated", [](WinRunState& s) { s.UpdatedAt = {}; }, sent(0, "lease_dead_1"), ""},
      {"never started, no reference",
       [](WinRunState& s) {
         s.StartedAt = {};
         s.LeaseRef.clear();
       },
       std::nullopt, ""},
      {"never started, with reference", [](WinRunState& s) { s.StartedAt = {}; }, sent(0, "lease_dead_1"), ""},
      {"no reference", [](WinRunState& s) { s.LeaseRef.clear(); }, sent(70, ""), ""},
      {"both reference forms", [](WinRunState& s) { s.LeaseRefDPAPIV1 = {1, 2, 3}; }, std::nullopt,
       kUnreadableRefLog},
      {"protected reference of another owner",
       [](WinRunState& s) {
         auto sealed = protectWinLease("fedcba9876543210fedcba9876543210", s.LeaseRef);
         ASSERT_TRUE(sealed) << sealed.error().Message();
         s.LeaseRefDPAPIV1 = *sealed;
         s.LeaseRef.clear();
       },
       std::nullopt, kUnreadableRefLog},
      {"protected reference",
       [](WinRunState& s) {
         auto sealed = protectWinLease(s.OwnerToken, s.LeaseRef);
         ASSERT_TRUE(sealed) << sealed.error().Message();
         s.LeaseRefDPAPIV1 = *sealed;
         s.LeaseRef.clear();
       },
       sent(70, "lease_dead_1"), ""},
      {"no control plane recorded", [](WinRunState& s) { s.APIBase.clear(); }, std::nullopt, kNoAPIBaseLog},
      {"another control plane", [](WinRunState& s) { s.APIBase = "https://api.tamrel.app"; }, std::nullopt,
       kOtherAPIBaseLog},
      {"same control plane spelled otherwise", [base](WinRunState& s) { s.APIBase = " " + base + "/ "; },
       sent(70, "lease_dead_1"), ""},
  };
  for (const Case& c : cases) {
    base::testsupport::LogCapture logs;
    WinRunState state = DeadRecord();
    c.change(state);
    const std::size_t before = UsageReports().size();
    settleResidualState(StateDir(), state, " " + base + " ", "tok", neverAlive);

    auto reports = UsageReports();
    ASSERT_EQ(reports.size(), before + (c.report ? 1 : 0)) << c.name;
    if (c.report) {
      EXPECT_EQ(json::parse(reports.back().body), *c.report) << c.name;
    }
    EXPECT_EQ(logs.Lines().size(), c.log.empty() ? 0u : 1u) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(logs.Count(c.log), 1) << c.name;
    }
  }
}

TEST_F(UsageSettlementTest, ALiveRunIsNeverSettled) {
  WinRunState state = DeadRecord();
  state.PID = static_cast<std::int32_t>(getpid());
  settleResidualState(StateDir(), state, fake_->BaseURL(), "tok");

  int asked = 0;
  settleResidualState(StateDir(), DeadRecord(), fake_->BaseURL(), "tok", [&asked](const WinRunState& s) {
    ++asked;
    EXPECT_EQ(s.PID, 4242);
    return true;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(UsageReports().empty());
}

TEST_F(UsageSettlementTest, WithoutATokenTheSessionSavedForThatControlPlaneIsUsed) {
  struct Case {
    const char* name;
    std::string savedFor;  // empty: nothing saved
    std::string base;
    std::optional<std::string> bearer;  // none: nothing is sent
  };
  const std::string base = fake_->BaseURL();
  const std::vector<Case> cases = {
      {"saved for this base", base, base, "Bearer saved-tok"},
      {"saved for another base", "https://api.tamrel.app", base, std::nullopt},
      {"nothing saved", "", base, std::nullopt},
      {"blank base", base, " ", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(DeleteMemberSession(StateDir()));
    if (!c.savedFor.empty()) {
      ASSERT_FALSE(SaveMemberSession(StateDir(), {.Token = "saved-tok", .Email = "a@b.c", .APIBase = c.savedFor}));
    }
    WinRunState state = DeadRecord();
    const std::size_t before = UsageReports().size();
    settleResidualState(StateDir(), state, c.base, "  ", neverAlive);
    auto reports = UsageReports();
    ASSERT_EQ(reports.size(), before + (c.bearer ? 1 : 0)) << c.name;
    if (c.bearer) {
      EXPECT_EQ(reports.back().Header("Authorization"), *c.bearer) << c.name;
    }
  }
}

TEST_F(UsageSettlementTest, AnUnconfirmedResidualReportIsLoggedAndNotRetried) {
  ReplyWith({{"status", "accepted"}});
  base::testsupport::LogCapture logs;
  settleResidualState(StateDir(), DeadRecord(), fake_->BaseURL(), "tok", neverAlive);
  EXPECT_EQ(UsageReports().size(), 1u);
  EXPECT_EQ(logs.Count(kUnconfirmedLog), 1);
}

}  // namespace
}  // namespace tamrel::winclient
