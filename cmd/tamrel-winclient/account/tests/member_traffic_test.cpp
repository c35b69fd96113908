#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/tests/member_fixture.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"

namespace tamrel::winclient {
namespace {

using nlohmann::json;
using testsupport::classifiedCode;

// The ID of a process that has exited and been reaped.
int deadPID() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(TrafficStateText, TellsRunningStoppedAndStaleApart) {
  const struct {
    trafficLocal local;
    std::string en, zh;
  } cases[] = {
      {{.Running = true, .State = "error"}, "running", "運行中"},
      {{.State = ""}, "not running", "未運行"},
      {{.State = "stopped"}, "not running", "未運行"},
      {{.State = "running"}, "stale state (process gone), run disconnect to clean",
       "狀態殘留（進程已不在），請執行 disconnect 清理"},
  };
  for (const auto& c : cases) {
    {
      testsupport::LanguageScope english("en");
      EXPECT_EQ(trafficStateText(c.local), c.en) << c.local.State;
    }
    testsupport::LanguageScope chinese("zh-Hant");
    EXPECT_EQ(trafficStateText(c.local), c.zh) << c.local.State;
  }
}

using MemberTrafficTest = testsupport::MemberAccountTest;

TEST_F(MemberTrafficTest, WithoutARecordOrSessionShowsNothingRunning) {
  ASSERT_FALSE(runTraffic(BaseURL(), StateDir(), false, out_.get()));
  EXPECT_EQ(out_.Text(), "state: not running\n  bytes out: 0  bytes in: 0\nsign in for quota\n");
  EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(MemberTrafficTest, ARunningRecordOfAGoneProcessIsStale) {
  WinRunState record{.PID = deadPID(), .Exe = "tamrel-winclient.exe",
                     .StartedAt = base::FromUnixNanos(1798734929'750'000'000), .SessionID = 9,
                     .State = "running", .BytesIn = 5, .BytesOut = 7};
  ASSERT_FALSE(SaveWinRunState(StateDir(), record));
  trafficLocal local = trafficLocalData(StateDir());
  EXPECT_FALSE(local.Running);
  EXPECT_EQ(local.SessionID, 9u);
  EXPECT_EQ(local.StartedAt.find('.'), std::string::npos) << local.StartedAt << ": to the second";
  EXPECT_EQ(local.UpdatedAt, "") << "the zero time is left out";

  ASSERT_FALSE(runTraffic("", StateDir(), false, out_.get()));
  EXPECT_EQ(out_.Text(),
            "state: stale state (process gone), run disconnect to clean\n  bytes out: 7  bytes in: 5\n"
            "sign in for quota\n");
}

TEST_F(MemberTrafficTest, SignedInWithABaseShowsTheQuota) {
  testpeers::ScriptMemberFlow(Fake(), member_);
  SaveSession(SignedInSession());
  ASSERT_FALSE(runTraffic(BaseURL(), StateDir(), true, out_.get()));
  json data = json::parse(out_.Text())["data"];
  EXPECT_EQ(data["signed_in"], true);
  EXPECT_EQ(data["membership"], testpeers::MembershipSnapshotData(member_));
  EXPECT_EQ(data["free_claims"], testpeers::DailyFreeData(member_));
  EXPECT_EQ(data["quota"]["daily_quota_seconds"], member_.dailyQuotaSeconds);
  EXPECT_EQ(data["local"]["running"], false);

  base::testsupport::CapturedFile text;
  ASSERT_FALSE(runTraffic(BaseURL(), StateDir(), false, text.get()));
  EXPECT_EQ(text.Text(),
            "state: not running\n  bytes out: 0  bytes in: 0\n  tier: standard\n"
            "  daily quota (s): 3600  used (s): 600\n  subscription: Expires 2027-01-31T00:00:00Z\n");
}

TEST_F(MemberTrafficTest, AFailedQuotaPrintsNothing) {
  SaveSession(SignedInSession());
  Fake().Script(testpeers::fakeMembershipSnapshotPath, testpeers::EnvelopeReply(false, nullptr, "nope"));
  EXPECT_EQ(classifiedCode(runTraffic(BaseURL(), StateDir(), true, out_.get())), "lease_denied");
  EXPECT_EQ(out_.Text(), "");

  WriteSessionFile("{ damaged");
  EXPECT_EQ(classifiedCode(runTraffic(BaseURL(), StateDir(), true, out_.get())), "internal_error");
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(MemberTrafficTest, SignedInForProductionWithoutABaseSkipsTheQuota) {
  MemberSession production = SignedInSession();
  production.APIBase = effectiveAPIBase("");
  SaveSession(production);
  ASSERT_FALSE(runTraffic(" ", StateDir(), true, out_.get()));
  json data = json::parse(out_.Text())["data"];
  EXPECT_EQ(data["signed_in"], true);
  EXPECT_FALSE(data.contains("quota"));
  EXPECT_TRUE(Fake().Requests().empty());
  bool logged = false;
  for (const std::string& line : Logs()) {
    logged = logged || line.find("tamrel/winclient: 未配置 api-base，远端配额跳过（本地照常）") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tamrel::winclient
