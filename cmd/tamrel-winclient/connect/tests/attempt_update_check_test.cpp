/*
 * Runs the update check against a fake control plane and compares three results: the log line, the
 * offers given to the notice hook, and the request sent. A table pairs each scripted reply with
 * its expected line and whether the hook should hear of it. The hook also counts the log lines at
 * the moment it is called, which proves the order of the two.
 */
#include "cmd/tamrel-winclient/connect/attempt_update_check.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "testpeers/http/fake_control_plane.h"

namespace tamrel::winclient {
namespace {

constexpr const char* kCheckPath = "/api/tamrel/client/update-check";

TEST(AttemptUpdateCheckTest, LogsTheVerdictAndHandsOnlyAnOfferToTheHook) {
  struct Case {
    const char* name;
    testpeers::Reply reply;
    std::string wantLine;
    bool wantNotice;
  };
  const nlohmann::json newer = {{"update_available", true},
                                {"latest_version", "2099123100001"},
                                {"url", "https://downloads.test/tamrel-setup.exe"},
                                {"sha256", std::string(64, 'a')},
                                {"signature", "c2lnbmF0dXJl"}};
  // Only a complete offer may reach the hook. The third reply announces a newer version but has
  // neither digest nor signature, so it is logged as up to date with the missing signature as the
  // reason; a 500 is logged as a failed check.
  const Case cases[] = {
      {"newer build", testpeers::EnvelopeReply(true, newer),
       "tamrel/winclient: 发现新版本 2099123100001：https://downloads.test/tamrel-setup.exe", true},
      {"up to date", testpeers::EnvelopeReply(true, {{"update_available", false}}),
       "tamrel/winclient: 已是最新（server_up_to_date）", false},
      {"offer without signature",
       testpeers::EnvelopeReply(true, {{"update_available", true},
                                       {"latest_version", "2099123100001"},
                                       {"url", "https://downloads.test/tamrel-setup.exe"}}),
       "tamrel/winclient: 已是最新（missing_signature）", false},
      {"server failure", testpeers::Reply{.status = 500, .body = "down"}, "tamrel/winclient: 更新检查失败：", false},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so the count of one request below covers this case alone.
    auto fake = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(fake) << fake.error().Message();
    (*fake)->Script(kCheckPath, c.reply);
    base::testsupport::LogCapture logs;
    std::vector<updateOffer> notices;
    // Stays -1 unless the hook runs, so the 0 expected below proves both that it ran and that the
    // offer was not yet logged.
    int linesBeforeNotice = -1;
    // Captures this round's locals by reference; the next round replaces the hook before its own
    // check runs.
    setUpdateNoticeHook([&](const updateOffer& offer) {
      notices.push_back(offer);
      linesBeforeNotice = logs.Count("发现新版本");
    });

    // The results are read straight after this, so the check must be complete when it returns.
    runUpdateCheck((*fake)->BaseURL() + kCheckPath);

    EXPECT_EQ(logs.Count(c.wantLine), 1) << c.name;
    ASSERT_EQ(notices.size(), c.wantNotice ? 1u : 0u) << c.name;
    if (c.wantNotice) {
      EXPECT_EQ(notices[0].LatestVersion, "2099123100001");
      EXPECT_EQ(linesBeforeNotice, 0) << "the hook hears of the offer before the log line";
    }
    auto requests = (*fake)->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_NE(requests[0].query.find("platform=windows"), std::string::npos) << requests[0].query;
  }
  // The hook outlives the test body, so it is cleared before a later check could call it with dead
  // references.
  setUpdateNoticeHook(nullptr);
}

}  // namespace
}  // namespace tamrel::winclient
