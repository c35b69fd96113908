#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/win_bridge_failure.h"

namespace tamrel::winclient {
namespace {

class diagnosticDir {
 public:
  explicit diagnosticDir(bool enabled = true) {
    char pattern[] = "/tmp/tamrel-diagnostic-XXXXXX";
    path_ = mkdtemp(pattern);
    if (enabled) std::ofstream(path_ / winDiagnosticEnableFileName) << "";
  }
  ~diagnosticDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

  std::string text() const {
    std::ifstream in(file(winDiagnosticFileName));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  nlohmann::json json() const { return nlohmann::json::parse(text()); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) found.push_back(entry.path().filename());
    std::ranges::sort(found);
    return found;
  }

 private:
  std::filesystem::path path_;
};

bridge::Stats running(std::string transport) {
  bridge::Stats stats;
  stats.State = "running";
  stats.SessionID = 9;
  stats.VirtualIP = base::Addr::V4(10, 66, 0, 2);
  stats.Transport = std::move(transport);
  return stats;
}

TEST(WinDataPlaneDiagnostic, CountsAcrossThreeAttempts) {
  diagnosticDir dir;
  base::ManualClock clock;
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path(), clock);
  ASSERT_TRUE(diagnostic.enabled());
  winDataPlaneCounters counters;
  counters.wintunReadBytes = 4000;
  counters.wintunWriteBytes = 3000;
  counters.wintunReadFailures = 1;
  counters.unpackedBytes = 2900;
  counters.unpackObserved = true;
  const winBridgeSnapshot lastSeen{.stats = running("udp"), .bytesIn = 3100, .bytesOut = 4100};
  const base::Error changed = restoredRetry(base::Wrap(errNetworkChanged, "monitor"));

  diagnostic.begin(1);
  clock.Advance(std::chrono::nanoseconds(1500));
  diagnostic.markConnect(milestoneLeaseReceived);
  diagnostic.cleanup("pending", changed, &lastSeen, &counters);
  diagnostic.cleanup("confirmed", {}, nullptr, nullptr);
  diagnostic.end(changed);

  diagnostic.begin(2);
  diagnostic.cleanup("pending", base::Wrap(errWinEndpointPinChanged, "session"), &lastSeen, &counters);
  diagnostic.cleanup("incomplete", {}, nullptr, nullptr);
  diagnostic.end(base::Join({errWinRecoveryIncomplete, errWinEndpointPinChanged}));

  diagnostic.begin(3);
  clock.Advance(std::chrono::milliseconds(250));
  diagnostic.markConnect(milestoneWintunRingReady);
  clock.Advance(std::chrono::milliseconds(1));
  diagnostic.markConnect(milestoneWintunRingReady);
  diagnostic.sample(running("tls"), 10, 20, &counters, winMonitorRouteSync, "saved");

  const std::int64_t nowMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch()).count();
  const std::string ms = std::to_string(nowMS);
  EXPECT_EQ(dir.text(),
            "{\"attempt\":3,\"sample_sequence\":10,\"sampled_unix_ms\":" + ms + ",\"state_saved_unix_ms\":" + ms +
                ",\"phase\":\"sampling\",\"monitor\":\"route_sync\",\"state_publication\":\"saved\","
                "\"bridge_state\":\"running\",\"transport\":\"tls|fd\",\"first_cause\":\"network_changed\","
                "\"first_cause_attempt\":1,\"prior_attempt_restoration\":\"incomplete\",\"wintun_read_bytes\":4000,"
                "\"wintun_write_bytes\":3000,\"wintun_read_failures\":1,\"wintun_write_failures\":0,"
                "\"bridge_out_before_send\":20,\"bridge_in_after_write\":10,\"unpack_observed\":true,"
                "\"unpacked_before_write\":2900,\"connect_elapsed_us\":{\"wintun_ring_ready\":250000}}\n");
}

TEST(WinDataPlaneDiagnostic, MilestonesCountFromTheAttemptsStartInWholeMicroseconds) {
  diagnosticDir dir;
  base::ManualClock clock;
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path(), clock);
  clock.Advance(std::chrono::seconds(5));
  diagnostic.begin(1);
  clock.Advance(std::chrono::nanoseconds(1999));
  diagnostic.markConnect(milestoneLeaseReceived);
  clock.Advance(std::chrono::milliseconds(3));
  diagnostic.markConnect(milestonePhysicalReady);
  diagnostic.markConnect(milestoneLeaseReceived);
  diagnostic.end({});

  nlohmann::json elapsed = dir.json()["connect_elapsed_us"];
  EXPECT_EQ(elapsed, nlohmann::json({{"lease_received", 1}, {"physical_ready", 3001}}));
}

TEST(WinDataPlaneDiagnostic, CauseWordOfEachEnding) {
  const base::Error bridgeExited = winBridgeFailure{"bridge_exited"}.AsError("tamrel/winclient: 桥接已退出: error");
  struct causeCase {
    const char* name;
    base::Error err;
    std::string want;  // empty: no cause
  };
  const causeCase cases[] = {
      {"restoration unconfirmed wins over any cause", base::Join({errWinRecoveryIncomplete, bridgeExited}),
       "recovery_incomplete"},
      {"none", {}, ""},
      {"cancelled", base::Wrap(errConnectCancelled, "dial"), ""},
      {"owner disconnect", errWinDisconnect, ""},
      {"bridge failure", base::Wrap(bridgeExited, "session"), "bridge_exited"},
      {"network changed", restoredRetry(errNetworkChanged), "network_changed"},
      {"probe failed", errNetworkProbe, "network_probe_failed"},
      {"endpoint moved", errWinEndpointPinChanged, "endpoint_pin_changed"},
      {"route sync", errWinRouteSync, "route_sync_failed"},
      {"publication", errWinStatsPublish, "state_publish_failed"},
      {"monitor", errWinMonitor, "network_monitor_failed"},
      {"anything else", base::NewError("handshake failed"), "connect_or_setup_failed"},
  };
  for (const causeCase& c : cases) {
    diagnosticDir dir;
    winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());
    diagnostic.begin(2);
    diagnostic.end(c.err);
    nlohmann::json written = dir.json();
    EXPECT_EQ(written.value("cause", ""), c.want) << c.name;
    EXPECT_EQ(written.value("first_cause", ""), c.want) << c.name;
    EXPECT_EQ(written.value("first_cause_attempt", 0), c.want.empty() ? 0 : 2) << c.name;
  }
}

TEST(WinDataPlaneDiagnostic, CancelledAttemptKeepsThePreviousCause) {
  diagnosticDir dir;
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());
  diagnostic.begin(1);
  diagnostic.cleanup("pending", errWinRouteSync, nullptr, nullptr);
  diagnostic.end(errConnectCancelled);
  EXPECT_EQ(dir.json()["cause"], "route_sync_failed");
}

TEST(WinDataPlaneDiagnostic, ProbeFailureBeforeAnyChangeNeedsNoRestoration) {
  struct probeCase {
    const char* name;
    base::Error err;
    std::string wantRestoration;  // empty: no key
  };
  const probeCase cases[] = {
      {"restored probe failure", restoredRetry(base::Wrap(errNetworkProbe, "attempt")), "not_required"},
      {"probe failure not marked restored", errNetworkProbe, ""},
      {"restoration unconfirmed", base::Join({errWinRecoveryIncomplete, restoredRetry(errNetworkProbe)}), ""},
  };
  for (const probeCase& c : cases) {
    diagnosticDir dir;
    winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());
    diagnostic.begin(1);
    diagnostic.end(c.err);
    nlohmann::json written = dir.json();
    EXPECT_EQ(written.value("restoration", ""), c.wantRestoration) << c.name;
    EXPECT_EQ(written["phase"], "ended") << c.name;
  }

  diagnosticDir dir;
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());
  diagnostic.begin(1);
  diagnostic.end(restoredRetry(errNetworkProbe));
  EXPECT_EQ(dir.json()["cause"], "network_probe_failed");
  diagnostic.begin(2);
  EXPECT_EQ(dir.json()["prior_attempt_restoration"], "not_required");
}

TEST(WinDataPlaneDiagnostic, SampleKeepsOnlyKnownBridgeStatesAndTransports) {
  diagnosticDir dir;
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());
  diagnostic.begin(1);
  diagnostic.sample(running("wss"), 0, 0, nullptr, winMonitorNetworkCheck, "failed");
  nlohmann::json first = dir.json();
  EXPECT_EQ(first["transport"], "wss|fd");
  EXPECT_EQ(first["monitor"], "network_check");
  EXPECT_FALSE(first.contains("state_saved_unix_ms"));

  bridge::Stats odd = running("smoke");
  odd.State = "draining";
  diagnostic.sample(odd, 0, 0, nullptr, 7, "route_lock_busy");
  nlohmann::json second = dir.json();
  EXPECT_FALSE(second.contains("transport"));
  EXPECT_EQ(second["bridge_state"], "running");
  EXPECT_EQ(second["monitor"], "idle");
  EXPECT_EQ(second["unpack_observed"], false);
}

TEST(OpenWinDataPlaneDiagnostic, OnlyARegularEnablingFileSwitchesItOn) {
  diagnosticDir absent(false);
  diagnosticDir directory(false);
  std::filesystem::create_directory(directory.file(winDiagnosticEnableFileName));
  diagnosticDir link(false);
  std::ofstream(link.file("target")) << "";
  std::filesystem::create_symlink(link.file("target"), link.file(winDiagnosticEnableFileName));

  for (const diagnosticDir* dir : {&absent, &directory, &link}) {
    const std::vector<std::string> before = dir->names();
    winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir->path());
    EXPECT_FALSE(diagnostic.enabled()) << dir->path();
    diagnostic.begin(1);
    diagnostic.end(errNetworkProbe);
    EXPECT_EQ(dir->names(), before) << dir->path();
  }
}

TEST(WinDataPlaneDiagnostic, FailedWriteLeavesNoTemporaryFileAndThePreviousOneInPlace) {
  diagnosticDir dir;
  // A target that cannot be renamed over: a directory that is not empty.
  std::filesystem::create_directory(dir.file(winDiagnosticFileName));
  std::ofstream(dir.file(winDiagnosticFileName) / "kept") << "previous";
  winDataPlaneDiagnostic diagnostic = openWinDataPlaneDiagnostic(dir.path());

  diagnostic.begin(1);
  diagnostic.end(errNetworkProbe);

  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{std::string(winDiagnosticEnableFileName), std::string(winDiagnosticFileName)}));
  EXPECT_TRUE(std::filesystem::exists(dir.file(winDiagnosticFileName) / "kept"));
}

}  // namespace
}  // namespace tamrel::winclient
