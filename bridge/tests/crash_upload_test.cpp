/*
 * Sends crash reports to a scripted transport and checks the requests, the pauses between attempts
 * and which lines remain in the spool. A report is spooled first and, if a URL is configured,
 * uploaded; a reply with status 200 then removes its line, while giving up leaves it. Replies are
 * used in the order scripted, and a request that finds none left fails. The checks on a report
 * come after WaitForCrashUploads, because its upload may still be running before that.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/crash_record.h"
#include "bridge/crash_report.h"
#include "bridge/crash_upload.h"
#include "bridge/tests/crash_fixture.h"
#include "http/client.h"

namespace tamrel::bridge {
namespace {

using testsupport::CrashTest;
using testsupport::FakeHTTPTransport;
using Lines = std::vector<std::string>;
using PauseList = std::vector<std::chrono::nanoseconds>;

constexpr const char* reportURL = "https://crash.example.test/v1/crash";

class CrashUploadTest : public CrashTest {
 protected:
  // One report with the endpoint set, its upload run to its end.
  void ReportAndWait() {
    // Replaces the configuration from SetUp, whose empty URL would only spool the record.
    InstallCrashHandler(Config(reportURL));
    ReportCrash("panic", "boom", "frame 1\nframe 2");
    WaitForCrashUploads();
  }
};

TEST_F(CrashUploadTest, RetriesWithDoublingPausesUntilAccepted) {
  // Three refusals and one success make four requests with three pauses between them: 3, 6 and 12
  // ms with the fixture's back-off. There is no pause before the first attempt or after the last.
  for (int i = 0; i < 3; ++i) transport_->Script(FakeHTTPTransport::Reply(500, "busy"));
  transport_->Script(FakeHTTPTransport::Reply(200, R"({"ok":true,"data":{"crash_id":"c-42","accepted":true}})"));
  ReportAndWait();
  EXPECT_EQ(transport_->RequestCount(), 4u);
  EXPECT_EQ(Pauses(), (PauseList{backoff, 2 * backoff, 4 * backoff}));
  EXPECT_TRUE(SpoolLines().empty()) << "the accepted record's line is removed";
  EXPECT_TRUE(Logged("tamrel/bridge: 崩溃上报成功（crash_id=c-42），清理 spool 条目"));
}

TEST_F(CrashUploadTest, SendsTheRecordAsJSONWithEmptyBreadcrumbs) {
  transport_->Script(FakeHTTPTransport::Reply(200, "{}"));
  ReportAndWait();
  const auto requests = transport_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, reportURL);
  EXPECT_NE(std::find(request.headers.begin(), request.headers.end(), http::Header{"Content-Type", "application/json"}),
            request.headers.end());
  const auto body = nlohmann::ordered_json::parse(request.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // The first nine keys are those of the spooled line in the same order; breadcrumbs is added for
  // the upload and is not in the spool.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "message", "stack", "platform", "app_version", "client_type",
                                            "user_ref", "client_device_ref", "at", "breadcrumbs"}));
  EXPECT_EQ(body["message"], "boom");
  EXPECT_EQ(body["stack"], "frame 1frame 2");
  EXPECT_EQ(body["user_ref"], "user-7");
  EXPECT_EQ(body["breadcrumbs"], nlohmann::ordered_json::array());
  // dump() without an indent writes no whitespace and ordered_json keeps the key order, so the
  // texts are equal only if the body was sent compact.
  EXPECT_EQ(request.body, body.dump()) << "compact";
  const auto options = transport_->Options();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].bodyCap, crashUploadReplyCap);
  // A default time_point is what the field would hold if no deadline had been set.
  EXPECT_NE(options[0].deadline, std::chrono::steady_clock::time_point{}) << "each attempt has a time limit";
  // The clock is read after the request was made, so this bound is never earlier than the send
  // time plus crashUploadTimeout.
  EXPECT_LE(options[0].deadline, std::chrono::steady_clock::now() + crashUploadTimeout);
}

TEST_F(CrashUploadTest, AnyReplyWithStatus200RemovesTheLine) {
  struct Case {
    std::string name;
    std::string body;
    std::string wantLog;
  };
  // The status alone decides whether the line goes. The body only supplies the id for the log, and
  // only if it is a non-empty string: the number 7 is left out, while "c-1" is logged although
  // accepted is false.
  const Case cases[] = {
      {"not JSON", "<html>fine</html>", "tamrel/bridge: 崩溃上报成功，清理 spool 条目"},
      {"empty", "", "tamrel/bridge: 崩溃上报成功，清理 spool 条目"},
      {"not accepted, with an id", R"({"ok":false,"data":{"crash_id":"c-1","accepted":false}})",
       "tamrel/bridge: 崩溃上报成功（crash_id=c-1），清理 spool 条目"},
      {"an empty id", R"({"ok":true,"data":{"crash_id":""}})", "tamrel/bridge: 崩溃上报成功，清理 spool 条目"},
      {"an id that is no text", R"({"ok":true,"data":{"crash_id":7}})", "tamrel/bridge: 崩溃上报成功，清理 spool 条目"},
  };
  for (const auto& c : cases) {
    transport_->Script(FakeHTTPTransport::Reply(200, c.body));
    ReportAndWait();
    EXPECT_TRUE(SpoolLines().empty()) << c.name;
    EXPECT_TRUE(Logged(c.wantLog)) << c.name << ": " << ::testing::PrintToString(Logs());
  }
}

TEST_F(CrashUploadTest, GivesUpAfterFourAttemptsAndKeepsTheRecord) {
  struct Case {
    std::string name;
    // Holds either a transport error or an HTTP reply, as both must be retried in the same way.
    base::Result<http::Response> reply;
    std::string wantLog;
  };
  const Case cases[] = {
      {"endpoint never answers in time", base::Fail(http::ErrTimeout),
       "tamrel/bridge: 崩溃上报失败（重试 3 次后放弃，条目留在 spool）：tamrel/http: request timed out"},
      {"endpoint keeps failing", FakeHTTPTransport::Reply(503),
       "tamrel/bridge: 崩溃上报失败（重试 3 次后放弃，条目留在 spool）：服务端返回 503"},
  };
  for (const auto& c : cases) {
    // The transport counts over the whole test, so the second case goes from 4 to 8 and the
    // difference is what matters.
    const std::size_t before = transport_->RequestCount();
    // One first attempt and the 3 retries named in the log message.
    for (int i = 0; i < 4; ++i) transport_->Script(c.reply);
    ReportAndWait();
    EXPECT_EQ(transport_->RequestCount() - before, 4u) << c.name;
    EXPECT_TRUE(Logged(c.wantLog)) << c.name << ": " << ::testing::PrintToString(Logs());
    EXPECT_EQ(SpoolLines().size(), 1u) << c.name << ": the record stays";
    // The record was kept, so without this the next case would find two lines.
    std::filesystem::remove_all(dir_);
  }
}

TEST_F(CrashUploadTest, EmptyReportURLOnlySpools) {
  ReportCrash("panic", "boom", "stack");
  WaitForCrashUploads();
  EXPECT_EQ(SpoolLines().size(), 1u);
  EXPECT_EQ(transport_->RequestCount(), 0u);
}

TEST_F(CrashUploadTest, UnusableURLGivesUpWithoutRetrying) {
  // The URL is rejected before anything is sent. Trying again could not change that, so there are
  // no pauses either, and the record stays spooled.
  InstallCrashHandler(Config("not a url"));
  ReportCrash("panic", "boom", "stack");
  WaitForCrashUploads();
  EXPECT_EQ(transport_->RequestCount(), 0u);
  EXPECT_TRUE(Pauses().empty());
  EXPECT_TRUE(Logged("tamrel/bridge: 崩溃上报 URL 非法（放弃）：")) << ::testing::PrintToString(Logs());
  EXPECT_EQ(SpoolLines().size(), 1u);
}

TEST_F(CrashUploadTest, AcceptedUploadRemovesOnlyTheFirstEqualLine) {
  crashRecord record;
  record.kind = "panic";
  record.message = "same";
  const std::string same = encodeCrashRecord(record).value();
  crashRecord otherRecord = record;
  otherRecord.message = "other";
  const std::string other = encodeCrashRecord(otherRecord).value();
  // Equal lines at both ends show which one is taken: removing the last would leave {same, other}.
  PlantSpool({same, other, same});
  transport_->Script(FakeHTTPTransport::Reply(200, "ok"));
  CrashUploadOptions options;
  options.transport = transport_;
  // Called directly, not through ReportCrash, so that the test chooses the line to remove. It runs
  // to its end before returning and needs no wait. The first reply is a 200, so the sleep function
  // left at its default is not needed.
  runCrashUpload({.url = reportURL, .spoolDir = dir_, .line = same, .record = record}, options);
  EXPECT_EQ(SpoolLines(), (Lines{other, same}));
}

TEST_F(CrashUploadTest, SeveralReportsEachRemoveTheirOwnLine) {
  InstallCrashHandler(Config(reportURL));
  transport_->Script(FakeHTTPTransport::Reply(500));
  transport_->Script(FakeHTTPTransport::Reply(500));
  transport_->Script(FakeHTTPTransport::Reply(200));
  transport_->Script(FakeHTTPTransport::Reply(200));
  ReportCrash("panic", "first", "");
  // Waiting after every report keeps the uploads from overlapping; otherwise they could take each
  // other's replies and the outcome would depend on timing.
  WaitForCrashUploads();
  ReportCrash("panic", "second", "");
  WaitForCrashUploads();
  ReportCrash("panic", "third", "");
  WaitForCrashUploads();
  // first: 500 500 200; second: 200; third: nothing left, so it fails and stays.
  const auto lines = SpoolLines();
  ASSERT_EQ(lines.size(), 1u);
  // The count alone would not reveal an upload that removed another report's line, so the survivor
  // is identified by its message.
  EXPECT_NE(lines[0].find("\"message\":\"third\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tamrel::bridge
