/*
 * Reports crashes by a direct call, through RecoverAndReport and through std::terminate, then
 * reads the spool file back to check what was recorded. The configuration from CrashTest's SetUp
 * has no report URL, and no test here sets one, so nothing is uploaded. A test that needs a
 * scrubber or other field values installs its own configuration before it reports.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "bridge/crash_report.h"
#include "bridge/tests/crash_fixture.h"

namespace tamrel::bridge {
namespace {

using testsupport::CrashTest;

// The search starts from the front again after every replacement; it ends because "[redacted]"
// does not itself contain "secret".
std::string redact(std::string_view text) {
  std::string out(text);
  for (std::size_t at; (at = out.find("secret")) != std::string::npos;) out.replace(at, 6, "[redacted]");
  return out;
}

class CrashReportTest : public CrashTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The early return
  // keeps lines[0] from being read when the spool is empty.
  nlohmann::ordered_json OnlyRecord() const {
    const auto lines = SpoolLines();
    EXPECT_EQ(lines.size(), 1u);
    if (lines.size() != 1) return nlohmann::ordered_json::object();
    return nlohmann::ordered_json::parse(lines[0]);
  }
};

TEST_F(CrashReportTest, RecordCarriesTheConfigurationInFixedKeyOrder) {
  // The message is cut from 600 characters to 500. Line feeds are removed, not turned into spaces,
  // hence "frame 1frame 2".
  ReportCrash("panic", std::string(600, 'm') + "\n", "frame 1\nframe 2\n");
  const auto lines = SpoolLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(
      lines[0],
      R"re(\{"kind":"panic","message":"m{500}","stack":"frame 1frame 2","platform":"windows","app_version":"app-1",)re"
      R"re("client_type":"windows","user_ref":"user-7","client_device_ref":"device-9",)re"
      R"re("at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})re"))
      << lines[0];
}

TEST_F(CrashReportTest, MessageOfOnlyLineFeedsIsStoredEmpty) {
  ReportCrash("panic", "\n\n\n", "");
  EXPECT_EQ(OnlyRecord()["message"], "");
}

TEST_F(CrashReportTest, InvalidUTF8IsStoredAsReplacementCharacters) {
  ReportCrash("panic", "bad \xff byte", "");
  EXPECT_EQ(OnlyRecord()["message"], "bad \uFFFD byte");
}

TEST_F(CrashReportTest, InstallingAgainReplacesEveryField) {
  CrashConfig second;
  second.SpoolDir = dir_;
  second.AppVersion = "app-2";
  InstallCrashHandler(second);
  ReportCrash("panic", "boom", "");
  auto record = OnlyRecord();
  EXPECT_EQ(record["app_version"], "app-2");
  EXPECT_EQ(record["user_ref"], "") << "the earlier value does not linger";
}

TEST_F(CrashReportTest, RecoverAndReportStopsTheFailureAndReportsItScrubbed) {
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string wantMessage;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("token secret leaked"); }, "token [redacted] leaked"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's record, otherwise OnlyRecord would find two lines in the second
    // case.
    std::filesystem::remove_all(dir_);
    int scrubbed = 0;
    CrashConfig config = Config();
    config.scrub = [&](std::string_view text) {
      ++scrubbed;
      return redact(text);
    };
    InstallCrashHandler(config);
    RecoverAndReport("panic", c.body);
    auto record = OnlyRecord();
    EXPECT_EQ(record["kind"], "panic") << c.name;
    EXPECT_EQ(record["message"], c.wantMessage) << c.name;
    EXPECT_FALSE(record["stack"].get<std::string>().empty()) << c.name << ": a stack trace is taken";
    EXPECT_EQ(scrubbed, 2) << c.name << ": message and stack both go through the scrubber";
  }
}

TEST_F(CrashReportTest, RecoverAndReportWithoutFailureDoesNothing) {
  bool ran = false;
  RecoverAndReport("panic", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(std::filesystem::exists(SpoolPath()));
}

TEST_F(CrashReportTest, ScrubberThatThrowsIsSwallowed) {
  CrashConfig config = Config();
  config.scrub = [](std::string_view) -> std::string { throw std::logic_error("scrubber broke"); };
  // The scrubber's exception has to end inside RecoverAndReport. If it came out of the call, the
  // test would fail there and never reach the log check.
  InstallCrashHandler(config);
  RecoverAndReport("panic", [] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(Logged("tamrel/bridge: 崩溃上报自身异常（已吞掉）：scrubber broke")) << ::testing::PrintToString(Logs());
}

// An exception that reaches std::terminate is spooled as a panic, scrubbed,
// before the process aborts. The child is forked, so it writes into this
// test's directory.
TEST_F(CrashReportTest, EscapedExceptionIsSpooledBeforeTheProcessEnds) {
  // The child's memory is lost when it dies, so the spool file is what carries the result back to
  // the parent. Installing the handler inside the statement leaves the parent's configuration as
  // it was.
  EXPECT_DEATH(
      {
        CrashConfig config = Config();
        config.scrub = redact;
        InstallCrashHandler(config);
        try {
          throw std::runtime_error("fatal secret");
        } catch (...) {
          // Called inside the catch block, where the exception is still the current one and a
          // terminate handler can read its message. An exception that simply left the statement
          // would be caught by gtest's death test code instead.
          std::terminate();
        }
      },
      "");
  auto record = OnlyRecord();
  EXPECT_EQ(record["kind"], "panic");
  EXPECT_EQ(record["message"], "fatal [redacted]");
  EXPECT_FALSE(record["stack"].get<std::string>().empty());
}

}  // namespace
}  // namespace tamrel::bridge
