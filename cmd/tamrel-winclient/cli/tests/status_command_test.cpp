#include "cmd/tamrel-winclient/cli/status_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testsupport/captured_file.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/cli/tests/state_dir_fixture.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/tests/scoped_time_zone.h"

namespace tamrel::winclient {
namespace {

using base::testsupport::CapturedFile;
using testsupport::LanguageScope;
using testsupport::ScopedTimeZone;

base::WallTime unixTime(std::int64_t seconds, std::int64_t nanos) {
  using namespace std::chrono;
  return base::WallTime(duration_cast<base::WallTime::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

// A session carrying traffic, owned by pid running image.
WinRunState runningSession(int pid, std::string image) {
  WinRunState st = testsupport::routesCreatedBy(pid);
  st.Exe = std::move(image);
  st.StartedAt = unixTime(1798734929, 750'000'000);  // 2026-12-31T16:35:29.75Z
  st.UpdatedAt = unixTime(1798735000, 999'999'999);
  st.SessionID = 18446744073709551615ULL;
  st.VirtualIP = "10.66.0.2";
  st.BytesIn = 5000000000ULL;
  st.BytesOut = 1234;
  st.State = "running";
  st.Reason = "";
  st.Transport = "udp|fd";
  return st;
}

class StatusCommand : public testsupport::StateDirCommand {
 protected:
  std::string Status(bool wantJSON) {
    CapturedFile out;
    const base::Error err = runStatusCommand(testsupport::kStateDir, wantJSON, out.get());
    EXPECT_FALSE(err) << err.Message();
    return out.Text();
  }
  nlohmann::json StatusData() {
    const nlohmann::json line = nlohmann::json::parse(Status(true));
    EXPECT_EQ(line["ok"], true);
    return line["data"];
  }
};

TEST_F(StatusCommand, WithoutARecordTheRunIsStopped) {
  EXPECT_EQ(Status(true), std::string(R"({"data":{"running":false,"state":"stopped","version":")") + buildID +
                              R"("},"ok":true})" + "\n");
  const struct {
    const char* lang;
    std::string lines;
  } texts[] = {
      {"en", std::string("state: not running\nversion: ") + buildID + "\n"},
      {"zh-Hant", std::string("狀態: 未運行\n版本: ") + buildID + "\n"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.lang);
    LanguageScope language(c.lang);
    EXPECT_EQ(Status(false), c.lines);
  }
}

TEST_F(StatusCommand, LiveOwnerShowsItsSessionInTheRecordsZone) {
  ScopedTimeZone zone("XXX-02");
  ASSERT_FALSE(SaveWinRunState(testsupport::kStateDir, runningSession(getpid(), testsupport::thisProgramImage())));

  const nlohmann::json data = StatusData();
  const nlohmann::json want = {
      {"running", true},
      {"version", buildID},
      {"state", "running"},
      {"reason", ""},
      {"server", "203.0.113.5:443"},
      {"adapter", "Tamrel-TUN"},
      {"address", "10.66.0.2/24"},
      {"session_id", 18446744073709551615ULL},
      {"virtual_ip", "10.66.0.2"},
      {"bytes_in", 5000000000ULL},
      {"bytes_out", 1234},
      {"started_at", "2026-12-31T18:35:29+02:00"},
      {"updated_at", "2026-12-31T18:36:40+02:00"},
      {"transport", "udp|fd"},
  };
  EXPECT_EQ(data, want);
  EXPECT_EQ(data.size(), 14u);

  EXPECT_EQ(Status(false),
            std::string("state: running\nversion: ") + buildID +
                "\n  session: 18446744073709551615\n  virtual IP: …\n  tunnel address: …/24\n  server: …\n"
                "  bytes out: 1234  bytes in: 5000000000\n");
}

// A PID that is gone, or that the system now runs another program under,
// is no owner: the record is stale, which is no failure.
TEST_F(StatusCommand, StaleRecordIsShownWithoutItsCarrier) {
  const struct {
    const char* name;
    WinRunState record;
  } cases[] = {
      {"owner gone", runningSession(testsupport::goneProcessID(), "tamrel-winclient.exe")},
      {"PID taken by another program", runningSession(getpid(), "tamrel-winclient.exe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(SaveWinRunState(testsupport::kStateDir, c.record));

    const nlohmann::json data = StatusData();
    EXPECT_EQ(data["running"], false);
    EXPECT_EQ(data["state"], "running") << "the recorded word is kept";
    EXPECT_EQ(data["transport"], "");
    EXPECT_EQ(data.size(), 14u);

    const std::string text = Status(false);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "state: stale state (process gone), run disconnect to clean\n");
    LanguageScope chinese("zh-Hant");
    const std::string zh = Status(false);
    EXPECT_EQ(zh.substr(0, zh.find('\n') + 1), "狀態: 狀態殘留（進程已不在），請執行 disconnect 清理\n");
  }
}

TEST(WinStatusData, TransportOnlyForARunningSessionWithIdentity) {
  const struct {
    const char* name;
    void (*change)(WinRunState&);
  } cases[] = {
      {"connected", [](WinRunState& st) { st.State = "connected"; }},
      {"no session ID", [](WinRunState& st) { st.SessionID = 0; }},
      {"no virtual IP", [](WinRunState& st) { st.VirtualIP.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WinRunState record = runningSession(getpid(), testsupport::thisProgramImage());
    c.change(record);
    record.Transport = "udp|fd";
    EXPECT_EQ(winStatusData(true, record)["transport"], "");
  }
}

TEST_F(StatusCommand, UnreadableRecordIsAnInternalFailureAndStays) {
  const std::string corrupt[] = {
      "{\"pid\": 4242, \"state\": ",
      R"({"pid": 4242, "state": "running", "bytes_in": 5, "bytes_in_decimal": "05"})",
  };
  for (const std::string& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    WriteRecordBytes(bytes);
    CapturedFile out;

    const base::Error err = runStatusCommand(testsupport::kStateDir, true, out.get());

    const classifiedError* classified = FindClassified(err);
    ASSERT_NE(classified, nullptr) << err.Message();
    EXPECT_EQ(classified->Code, "internal_error");
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(RecordBytes(), bytes);
  }
}

}  // namespace
}  // namespace tamrel::winclient
