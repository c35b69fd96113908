// A whole connect that finds the record of a run whose owner is another live
// process: the run refuses before it touches anything, and the owner's
// record and the routes it made stay exactly as they were. Once that owner
// has ended, the same record is a dead run's and the next connect restores
// what it left before its own attempt.
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"

namespace tamrel::winclient::e2e {
namespace {

// A route the other run made through the physical gateway.
constexpr const char* kOwnersRoute = "10.98.0.0/24";
constexpr std::int64_t kOwnersMetric = 7;
// The owner's tunnel adapter, gone from the host since: what a recovery of a
// dead owner's record would start from.
constexpr const char* kOwnersAdapterGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
constexpr std::int64_t kOwnersAdapterIndex = 77;

// Another process, alive until the guard goes.
class childProcess {
 public:
  childProcess() {
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~childProcess() { end(); }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  // Until end().
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Counts the calls; its Wait ends a run as soon as it is up.
class countingSink final : public sessionSink {
 public:
  void AdapterReady(std::string_view) override { ++calls; }
  void Banner() override { ++calls; }
  void Connected(const sessionInfo&) override { ++calls; }
  void Connecting(std::string_view) override { ++calls; }
  void Disconnecting() override { ++calls; }
  void StageLine(wintun::Stage) override { ++calls; }
  base::Error Wait(bridge::Bridge&, winFailureChannel&, winSignalChannel&) override {
    ++calls;
    return {};
  }

  int calls = 0;
};

TEST_F(ConnectEndToEnd, ALiveOtherOwnersRecordLeavesTheStartupUntouchedUntilTheOwnerEnds) {
  setWinStateDir(kStateDir);
  setUpdateCheckURL("");
  ASSERT_FALSE(SavePrivacyAcceptance(kStateDir, {.PrivacyPolicyAccepted = true}));

  childProcess owner;
  ASSERT_GT(owner.pid(), 0);
  const std::int64_t physical = if_nametoindex(kPhysicalDevice);
  // Made as the other run's route creation makes it, so its own removal
  // would find it.
  ASSERT_EQ(ts::RunProgram({"ip", "route", "add", kOwnersRoute, "via", kServerAddress, "dev", kPhysicalDevice,
                            "metric", std::to_string(kOwnersMetric), "proto",
                            std::to_string(wh::kNetMgmtLinuxProtocol)}),
            0);
  const std::vector<wh::Route> routesBefore = HostRoutes();
  ASSERT_NE(routesBefore, seedRoutes_);

  // The record as the owner itself writes it, its identity read the same way.
  WinRunState record;
  record.PID = owner.pid();
  record.Exe = processImageName(owner.pid());
  ASSERT_FALSE(record.Exe.empty());
  auto created = processCreated(owner.pid());
  ASSERT_TRUE(created) << created.error().Message();
  record.ProcessCreated = *created;
  auto token = newOwnerToken();
  ASSERT_TRUE(token) << token.error().Message();
  record.OwnerToken = *token;
  record.Server = serverAt_;
  record.Adapter = kAdapterName;
  record.AdapterGUID = kOwnersAdapterGUID;
  record.AdapterIndex = kOwnersAdapterIndex;
  record.AddressCIDR = std::string(kVirtualIP) + "/24";
  record.State = "running";
  record.DNSPreimageVerified = true;
  record.Routes = {kOwnersRoute};
  auto pinned = currentNetworkIdentity();
  ASSERT_TRUE(pinned) << pinned.error().Message();
  record.PinNetwork = *pinned;
  record.OwnedRoutes = {{kOwnersRoute, kServerAddress, physical, kOwnersMetric}};
  ASSERT_FALSE(SaveWinRunState(kStateDir, record));

  const Config config = DirectConfig();
  countingSink sink;
  const base::Error err = runConnectFlow(config, sink);

  EXPECT_EQ(err.Message(), "live owner prevents startup recovery");
  EXPECT_EQ(sink.calls, 0) << "no attempt began";
  auto kept = LoadWinRunState(kStateDir);
  ASSERT_TRUE(kept) << kept.error().Message();
  ASSERT_TRUE(*kept) << "the owner's record is gone";
  EXPECT_EQ(**kept, record);
  EXPECT_EQ(HostRoutes(), routesBefore) << "the owner's routes are its own";
  const wh::HostState after = host_->Read();
  EXPECT_EQ(after.Adapters, seed_.Adapters) << "no tunnel adapter was opened, nothing was changed";

  owner.end();
  countingSink next;
  const base::Error recovered = runConnectFlow(config, next);
  EXPECT_FALSE(recovered) << recovered.Message();
  EXPECT_GT(next.calls, 0) << "the run went on after the recovery";
  EXPECT_EQ(HostRoutes(), seedRoutes_) << "the ended owner's route is removed, the run's own restored";
  auto left = LoadWinRunState(kStateDir);
  ASSERT_TRUE(left) << left.error().Message();
  EXPECT_FALSE(*left) << "state.json is gone";
}

}  // namespace
}  // namespace tamrel::winclient::e2e
