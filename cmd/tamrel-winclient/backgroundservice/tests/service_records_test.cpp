#include "cmd/tamrel-winclient/backgroundservice/service_records.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::kStateDir;
using testing::SharedDirTest;

constexpr std::string_view kID = "123e4567-e89b-42d3-a456-426614174000";

const base::WallTime kLastSecond = sys_days{2026y / 12 / 31} + 23h + 59min + 58s;

TEST(ServiceUTCTime, UTCWithTheFractionDigitsItNeeds) {
  struct Case {
    base::WallTime time;
    const char* text;
  } cases[] = {
      {kLastSecond + 123456789ns, "2026-12-31T23:59:58.123456789Z"},
      {kLastSecond, "2026-12-31T23:59:58Z"},
      {kLastSecond + 500ms, "2026-12-31T23:59:58.5Z"},
      {kLastSecond + 120ms, "2026-12-31T23:59:58.12Z"},
      {kLastSecond + 1ns, "2026-12-31T23:59:58.000000001Z"},
      {sys_days{2027y / 1 / 1}, "2027-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceUTCTime(c.time), c.text);
  }
}

TEST(ServiceRecordTexts, CompactInTheirKeyOrderWithoutALineEnd) {
  EXPECT_EQ(serviceReceiptJSON({std::string(kID), "connect", kLastSecond + 123456789ns}),
            R"({"request_id":"123e4567-e89b-42d3-a456-426614174000","action":"connect",)"
            R"("accepted_at":"2026-12-31T23:59:58.123456789Z"})");
  EXPECT_EQ(serviceCompletionJSON({std::string(kID), "disconnect", "recovery_failed", kLastSecond}),
            R"({"request_id":"123e4567-e89b-42d3-a456-426614174000","action":"disconnect",)"
            R"("outcome":"recovery_failed","completed_at":"2026-12-31T23:59:58Z"})");
}

class ServiceRecordPublishTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to publish as SYSTEM");
  }

  const std::string request_ = Path(kStateDir, serviceRequestFileName);
};

TEST_F(ServiceRecordPublishTest, RecordsReplaceTheLastOneReadableByEverybody) {
  const std::string receiptPath = request_ + std::string(serviceReceiptSuffix);
  const std::string completionPath = request_ + std::string(serviceCompletionSuffix);
  MakeFile(receiptPath, "an older receipt, longer than the new one will be", testing::kPublishedSddl);
  const serviceReceipt receipt{std::string(kID), "disconnect", kLastSecond + 5ms};
  const serviceCompletion completion{std::string(kID), "disconnect", "restored", kLastSecond + 1s};

  ASSERT_FALSE(publishServiceReceipt(receiptPath, receipt));
  ASSERT_FALSE(publishServiceCompletion(completionPath, completion));

  EXPECT_EQ(ReadText(receiptPath), serviceReceiptJSON(receipt));
  EXPECT_EQ(ReadText(completionPath),
            R"({"request_id":"123e4567-e89b-42d3-a456-426614174000","action":"disconnect",)"
            R"("outcome":"restored","completed_at":"2026-12-31T23:59:59Z"})");
  EXPECT_EQ(KeptSddl(receiptPath), testing::kPublishedSddl);
  EXPECT_EQ(KeptSddl(completionPath), testing::kPublishedSddl);
}

TEST(ServiceCompletionRead, WhatTheServiceWritesReadsBackTheSame) {
  for (const serviceCompletion& completion : {
           serviceCompletion{std::string(kID), "disconnect", "restored", kLastSecond + 123456789ns},
           serviceCompletion{"00000000-0000-4000-8000-000000000001", "disconnect", "recovery_failed", kLastSecond},
           serviceCompletion{std::string(kID), "disconnect", "restored", base::WallTime{}},
       }) {
    const std::string text = serviceCompletionJSON(completion);
    auto read = readServiceCompletion(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().Message();
    EXPECT_EQ(*read, completion) << text;
  }
}

TEST(ServiceCompletionRead, OnlyTheFourMembersInTheirFormsAreTaken) {
  const std::string id(kID);
  auto record = [&](std::string_view requestID, std::string_view action, std::string_view outcome,
                    std::string_view time) {
    return R"({"request_id":")" + std::string(requestID) + R"(","action":")" + std::string(action) +
           R"(","outcome":")" + std::string(outcome) + R"(","completed_at":")" + std::string(time) + R"("})";
  };
  struct Accepted {
    const char* name;
    std::string text;
    base::WallTime completedAt;
  } accepted[] = {
      {"the service's own form", record(id, "disconnect", "restored", "2026-12-31T23:59:58Z"), kLastSecond},
      {"a time with an offset", record(id, "disconnect", "restored", "2027-01-01T01:59:58.5+02:00"),
       kLastSecond + 500ms},
      {"members in another order, with spaces",
       R"( { "completed_at" : "2026-12-31T23:59:58Z", "outcome":"restored", "action":"disconnect", "request_id":")" +
           id + R"(" } )",
       kLastSecond},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.name);
    auto read = readServiceCompletion(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(*read, (serviceCompletion{id, "disconnect", "restored", c.completedAt}));
  }

  struct Refused {
    const char* name;
    std::string text;
  } refused[] = {
      {"a fifth member", R"({"extra":"x",)" + record(id, "disconnect", "restored", "2026-12-31T23:59:58Z").substr(1)},
      {"a member missing", R"({"request_id":")" + id + R"(","action":"disconnect","outcome":"restored"})"},
      {"a time that is no string", R"({"request_id":")" + id +
                                       R"(","action":"disconnect","outcome":"restored","completed_at":0})"},
      {"an upper-case request ID",
       record("123E4567-E89B-42D3-A456-426614174000", "disconnect", "restored", "2026-12-31T23:59:58Z")},
      {"a request ID in braces", record("{" + id + "}", "disconnect", "restored", "2026-12-31T23:59:58Z")},
      {"the nil request ID",
       record("00000000-0000-0000-0000-000000000000", "disconnect", "restored", "2026-12-31T23:59:58Z")},
      {"action connect", record(id, "connect", "restored", "2026-12-31T23:59:58Z")},
      {"action in other letters", record(id, "Disconnect", "restored", "2026-12-31T23:59:58Z")},
      {"outcome failed", record(id, "disconnect", "failed", "2026-12-31T23:59:58Z")},
      {"a time without its zone", record(id, "disconnect", "restored", "2026-12-31T23:59:58")},
      {"a time out of range", record(id, "disconnect", "restored", "2026-12-31T24:00:00Z")},
      {"keys in other letters",
       R"({"Request_ID":")" + id + R"(","action":"disconnect","outcome":"restored",)" +
           R"("completed_at":"2026-12-31T23:59:58Z"})"},
      {"an array", "[" + record(id, "disconnect", "restored", "2026-12-31T23:59:58Z") + "]"},
      {"no JSON", record(id, "disconnect", "restored", "2026-12-31T23:59:58Z") + "}"},
      {"nothing", ""},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    auto read = readServiceCompletion(c.text);
    EXPECT_FALSE(read.has_value()) << c.text;
  }
}

}  // namespace
}  // namespace tamrel::winclient
