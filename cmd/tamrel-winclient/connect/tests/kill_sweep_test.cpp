// A connect run killed with SIGKILL right after any one step of its network
// changes leaves a record from which the host comes back exactly: through
// the next connect's startup recovery, and separately through the
// disconnect procedure. Each row runs tamrel-connect-demo as a child in the
// fixture's namespaces, lets it end itself at its step, checks what the
// record and the host show at that moment, restores, and compares the host
// with its snapshot from before the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <tuple>

#include "cmd/tamrel-winclient/connect/connect_chain_steps.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/connect/tests/quiet_sink.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/disconnect.h"

extern char** environ;

namespace tamrel::winclient::e2e {
namespace {

// Bounds the child's run up to its step; a healthy one gets there in about
// a second.
constexpr std::chrono::seconds kChildReachesStep{30};

// Two servers, so both the "set" and the "add" DNS command run.
constexpr const char* kTunnelDNS[] = {"10.99.0.53", "10.99.0.54"};
constexpr const char* kDefaultTakeover = "0.0.0.0/0";

std::filesystem::path DemoProgram() { return TAMREL_CONNECT_DEMO_PROGRAM; }

// How the child ended: the signal that killed it (none when it exited),
// whether it outlived the bound, and what it printed.
struct childEnd {
  std::optional<int> signal;
  bool outlivedBound = false;
  std::string log;
};

childEnd RunUntilDeath(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> text{DemoProgram().string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  childEnd end;
  if (spawned != 0) {
    end.log = "cannot start " + text[0];
    return end;
  }
  // A pidfd becomes readable when the child ends, so the wait is one poll.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
  const int timeout = static_cast<int>(std::chrono::milliseconds(kChildReachesStep).count());
  end.outlivedBound = pidfd < 0 || poll(&p, 1, timeout) <= 0;
  if (pidfd >= 0) close(pidfd);
  if (end.outlivedBound) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  std::ostringstream read;
  read << std::ifstream(log).rdbuf();
  end.log = read.str();
  return end;
}

enum class restorePath { startupRecovery, disconnect };

// The next connect: the chain restores the stale record before its first
// attempt, which here ends at once.
base::Error RestoreByStartupRecovery(int& attempts) {
  quietSink sink;
  return runChainWith(
      Config{}, sink,
      [&](const Config&, sessionSink&, winSignalChannel&, const attemptBudget&, winDataPlaneDiagnostic&) {
        ++attempts;
        return base::Error();
      });
}

// The disconnect command with the operations it runs with.
base::Result<int> RestoreByDisconnect() { return disconnectWinWith(kStateDir, false, defaultWinDisconnectOps()); }

struct killRow {
  const char* name;
  const char* killAfter;  // the demo's --kill-after
  bool takeover;          // the routes take the default route over
  // What the record and the host show once the run is dead.
  const char* recordState;
  std::size_t plannedRoutes;  // owned routes of the route plan in the record
  bool exemptions;            // the record owns exemption routes besides the plan
  bool routesLeft;            // the host still has routes the run made
  bool dnsChanged;
  const char* adapterDNS;  // the tunnel adapter's registry NameServer
};

void PrintTo(const killRow& row, std::ostream* os) { *os << row.name; }

// With the default taken over, the plan is the pin of the server, the two
// halves and the network behind the server; without, only that network.
// Exemption routes through the physical link follow the plan only when the
// default is taken over.
constexpr std::size_t kTakeoverPlan = 4;
constexpr std::size_t kPlainPlan = 1;
constexpr const char* kOneDNS = "10.99.0.53";
constexpr const char* kBothDNS = "10.99.0.53,10.99.0.54";

const killRow kRows[] = {
    // name, --kill-after, takeover, state, plan, exemptions, routes left, DNSChanged, adapter DNS
    {"StartingSaved", "starting-saved", true, "starting", 0, false, false, false, ""},
    {"AddressCommand", "address-command:1", true, "starting", 0, false, false, false, ""},
    {"MTUCommand", "address-command:2", false, "starting", 0, false, false, false, ""},
    {"RoutePlanSaved", "routes-saved:1", true, "starting", kTakeoverPlan, false, false, false, ""},
    {"RoutePlanSavedWithoutTakeover", "routes-saved:1", false, "starting", kPlainPlan, false, false, false, ""},
    {"RouteBatchCreated", "route-batch-created:1", true, "starting", kTakeoverPlan, false, true, false, ""},
    {"RouteBatchCreatedWithoutTakeover", "route-batch-created:1", false, "starting", kPlainPlan, false, true, false,
     ""},
    {"ExemptionsSaved", "routes-saved:2", true, "starting", kTakeoverPlan, true, true, false, ""},
    {"ExemptionBatchCreated", "route-batch-created:2", true, "starting", kTakeoverPlan, true, true, false, ""},
    {"ExemptRoutesApplied", "exempt-routes-applied", true, "starting", kTakeoverPlan, true, true, false, ""},
    {"FirstDNSChangedSaved", "dns-changed-saved:1", true, "starting", kTakeoverPlan, true, true, true, ""},
    {"FirstDNSCommand", "dns-command:1", false, "starting", kPlainPlan, false, true, true, kOneDNS},
    {"SecondDNSChangedSaved", "dns-changed-saved:2", true, "starting", kTakeoverPlan, true, true, true, kOneDNS},
    {"SecondDNSCommand", "dns-command:2", true, "starting", kTakeoverPlan, true, true, true, kBothDNS},
    {"RunningPublished", "running-published", true, "running", kTakeoverPlan, true, true, true, kBothDNS},
    {"RunningPublishedWithoutTakeover", "running-published", false, "running", kPlainPlan, false, true, true, kBothDNS},
};

std::string RegistryNameServer(const wh::HostState& state, const std::string& guid) {
  auto it = std::ranges::find(state.Registry, guid, &wh::RegistryKey::Guid);
  return it == state.Registry.end() ? "<no key>" : it->NameServer;
}

class KillSweep : public ConnectEndToEnd, public ::testing::WithParamInterface<std::tuple<killRow, restorePath>> {};

TEST_P(KillSweep, RunKilledAfterTheStepIsRestoredToTheSnapshot) {
  const auto& [row, path] = GetParam();
  setWinStateDir(kStateDir);
  const wh::HostState before = host_->Read();
  const std::vector<wh::Route> routesBefore = HostRoutes();

  std::vector<std::string> args{"--server=" + serverAt_,
                                "--psk=" + kPSK,
                                std::string("--address=") + kVirtualIP + "/24",
                                std::string("--route=") + kBehindServerNetwork,
                                std::string("--adapter=") + kAdapterName,
                                std::string("--state-dir=") + kStateDir,
                                std::string("--kill-after=") + row.killAfter};
  if (row.takeover) args.push_back(std::string("--route=") + kDefaultTakeover);
  for (const char* server : kTunnelDNS) args.push_back(std::string("--dns=") + server);
  const childEnd end = RunUntilDeath(args, driveRoot_ / "demo.log");
  ASSERT_FALSE(end.outlivedBound) << "the run never reached its step:\n" << end.log;
  ASSERT_EQ(end.signal, SIGKILL) << "the run did not die at its step:\n" << end.log;

  auto left = LoadWinRunState(kStateDir);
  ASSERT_TRUE(left) << left.error().Message();
  ASSERT_TRUE(*left) << "no state.json after the kill";
  const WinRunState& record = **left;
  EXPECT_EQ(record.State, row.recordState);
  if (row.exemptions) {
    EXPECT_GT(record.OwnedRoutes.size(), row.plannedRoutes) << "the exemption routes are owned";
  } else {
    EXPECT_EQ(record.OwnedRoutes.size(), row.plannedRoutes);
    EXPECT_TRUE(record.ExemptRoutes.empty());
  }
  EXPECT_EQ(record.DNSChanged, row.dnsChanged);
  EXPECT_FALSE(record.DNSWasStatic) << "a new adapter has its DNS from DHCP";
  ASSERT_FALSE(record.AdapterGUID.empty());
  const wh::HostState atKill = host_->Read();
  EXPECT_EQ(RegistryNameServer(atKill, record.AdapterGUID), row.adapterDNS);
  EXPECT_EQ(HostRoutes() != routesBefore, row.routesLeft) << "routes at the kill";

  if (path == restorePath::startupRecovery) {
    int attempts = 0;
    const base::Error err = RestoreByStartupRecovery(attempts);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(attempts, 1);
  } else {
    const base::Result<int> stopped = RestoreByDisconnect();
    ASSERT_TRUE(stopped) << stopped.error().Message();
    EXPECT_EQ(*stopped, 0) << "a dead owner is not asked to stop";
  }

  EXPECT_EQ(HostRoutes(), routesBefore);
  const wh::HostState after = host_->Read();
  for (const wh::Adapter& adapter : before.Adapters) {
    auto it = std::ranges::find(after.Adapters, adapter.Luid, &wh::Adapter::Luid);
    ASSERT_NE(it, after.Adapters.end()) << adapter.Name;
    EXPECT_EQ(*it, adapter) << adapter.Name;
  }
  for (const wh::Adapter& adapter : after.Adapters) {
    const bool known = std::ranges::find(before.Adapters, adapter.Luid, &wh::Adapter::Luid) != before.Adapters.end();
    // The stand-in keeps the record of the adapter whose process died.
    EXPECT_TRUE(known || adapter.Guid == record.AdapterGUID) << "an adapter appeared: " << adapter.Name;
  }
  for (const wh::RegistryKey& key : before.Registry) {
    EXPECT_EQ(RegistryNameServer(after, key.Guid), key.NameServer) << key.Guid;
  }
  EXPECT_EQ(RegistryNameServer(after, record.AdapterGUID), "") << "the tunnel adapter's DNS is back to DHCP";
  auto gone = LoadWinRunState(kStateDir);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_FALSE(*gone) << "state.json is gone";
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<killRow, restorePath>>& info) {
  const auto& [row, path] = info.param;
  return std::string(row.name) + (path == restorePath::startupRecovery ? "_StartupRecovery" : "_Disconnect");
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KillSweep,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(restorePath::startupRecovery, restorePath::disconnect)),
                         RowName);

}  // namespace
}  // namespace tamrel::winclient::e2e
