#include "cmd/tamrel-winclient/winnet/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/tests/run_state_samples.h"
#include "cmd/tamrel-winclient/winnet/recovery_error.h"
#include "cmd/tamrel-winclient/winnet/runtime.h"
#include "cmd/tamrel-winclient/winnet/tests/scripted_ops.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using winhost::testsupport::SimulatedHost;
using winhost::testsupport::TypicalHost;

constexpr std::int64_t kMetric = 10042;
constexpr std::int64_t kEthernet = 12;
constexpr std::int64_t kTunnel = 31;
const std::string kEthernetGUID = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const std::string kTunnelGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";

class stateDir {
 public:
  stateDir() {
    char pattern[] = "/tmp/tamrel-recovery-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~stateDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }
  bool holdsRecord() const { return std::filesystem::exists(path_ / "state.json"); }

 private:
  std::filesystem::path path_;
};

WinRunState onlyOwner() { return testing::ownerOnlyRecord(); }

WinRunState withAdapterSnapshot() {
  WinRunState st = onlyOwner();
  st.AdapterIndex = kTunnel;
  st.AdapterGUID = kTunnelGUID;
  st.DNSPreimageVerified = true;
  st.PinNetwork = {"192.168.1.1", kEthernetGUID, kEthernet, "home-fingerprint"};
  return st;
}

const std::vector<ownedWinRoute> kPlannedRoutes = {
    {"203.0.113.5/32", "192.168.1.1", kEthernet, kMetric},
    {"0.0.0.0/1", "0.0.0.0", kTunnel, kMetric},
    {"128.0.0.0/1", "0.0.0.0", kTunnel, kMetric},
};
const ownedWinRoute kExemptRoute{"198.51.100.0/24", "192.168.1.1", kEthernet, kMetric};

WinRunState withPlannedRoutes() {
  WinRunState st = withAdapterSnapshot();
  st.Routes = {"0.0.0.0/1", "128.0.0.0/1"};
  st.PinServer = "203.0.113.5:443";
  st.PinGateway = "192.168.1.1";
  st.OwnedRoutes = kPlannedRoutes;
  return st;
}

WinRunState withDNSChanged() {
  WinRunState st = withPlannedRoutes();
  st.DNSChanged = true;
  return st;
}

WinRunState withExemptRoutes() {
  WinRunState st = withDNSChanged();
  st.ExemptRoutes = {kExemptRoute.Prefix};
  st.OwnedRoutes.push_back(kExemptRoute);
  return st;
}

WinRunState restoredNotRemoved() {
  WinRunState st = withAdapterSnapshot();
  st.NetworkRestored = true;
  st.State = "stopped";
  st.PinNetwork = {};
  return st;
}

void addRoutes(winhost::HostState& host, const std::vector<ownedWinRoute>& routes) {
  for (const ownedWinRoute& r : routes) host.Routes.push_back({r.Prefix, r.Gateway, r.Index, r.Metric, "NetMgmt"});
}

// The tunnel adapter as the run's DNS change left it.
void changeTunnelDNS(winhost::HostState& host) {
  winhost::Adapter* tunnel = winhost::AdapterByIndex(host, kTunnel);
  tunnel->EffectiveDNS = {"10.66.0.1"};
  winhost::RegistryKeyByGuid(host, kTunnelGUID)->NameServer = "10.66.0.1";
}

bool ranOperation(const winhost::HostState& host, std::string_view operation) {
  return std::ranges::any_of(host.Calls, [&](const winhost::Call& call) { return call.Operation == operation; });
}

struct leftBehindCase {
  const char* name;
  WinRunState record;
  bool routesCreated;
  bool dnsChanged;
};

TEST(RecoverWinState, PutsTheHostBackExactlyFromWhereverARunStopped) {
  const leftBehindCase cases[] = {
      {"only the owner", onlyOwner(), false, false},
      {"adapter snapshot taken", withAdapterSnapshot(), false, false},
      {"routes planned, none created", withPlannedRoutes(), false, false},
      {"routes created", withPlannedRoutes(), true, false},
      {"DNS changed", withDNSChanged(), true, true},
      {"exemption routes applied", withExemptRoutes(), true, true},
      {"restored but not removed", restoredNotRemoved(), false, false},
  };
  for (const leftBehindCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost host;
    stateDir dir;
    const winhost::HostState snapshot = TypicalHost();
    winhost::HostState leftBehind = snapshot;
    if (c.routesCreated) addRoutes(leftBehind, c.record.OwnedRoutes);
    if (c.dnsChanged) changeTunnelDNS(leftBehind);
    host.Seed(leftBehind);
    ASSERT_FALSE(SaveWinRunState(dir.path(), c.record));

    base::Error err = recoverWinState(dir.path(), c.record);

    ASSERT_FALSE(err) << err.Message();
    const winhost::HostState after = host.Read();
    EXPECT_EQ(after.Adapters, snapshot.Adapters);
    EXPECT_EQ(after.Registry, snapshot.Registry);
    EXPECT_EQ(after.Routes, snapshot.Routes);
    EXPECT_EQ(ranOperation(after, "dns-restore"), c.record.DNSChanged);
    EXPECT_EQ(ranOperation(after, "routes-delete"), !c.record.OwnedRoutes.empty() && !c.record.NetworkRestored);
    EXPECT_FALSE(dir.holdsRecord());
  }
}

TEST(RecoverWinState, RecordWithoutAdapterIdentityIsKeptAndNothingTouched) {
  SimulatedHost host;
  stateDir dir;
  WinRunState legacy = onlyOwner();
  legacy.OwnedRoutes = kPlannedRoutes;
  winhost::HostState leftBehind = TypicalHost();
  addRoutes(leftBehind, kPlannedRoutes);
  host.Seed(leftBehind);
  ASSERT_FALSE(SaveWinRunState(dir.path(), legacy));

  base::Error err = recoverWinState(dir.path(), legacy);

  EXPECT_EQ(err.Message(), "legacy recovery ownership unknown; state retained without broad route deletion");
  const winhost::HostState after = host.Read();
  EXPECT_EQ(after.Routes, leftBehind.Routes);
  EXPECT_TRUE(after.Calls.empty());
  EXPECT_TRUE(dir.holdsRecord());
}

winhost::Fault failing(std::string operation, std::string stderrText) {
  winhost::Fault fault;
  fault.Operation = std::move(operation);
  fault.Stderr = std::move(stderrText);
  return fault;
}

// Each host-side stage failing for real: the retries keep the record and
// its routes, record the stage and name it at the end.
struct hostFailureCase {
  std::string stage;
  std::vector<winhost::Fault> faults;
  WinRunState record;
};

TEST(CleanupUntilSafe, HostFailuresKeepTheRecordForALaterRecovery) {
  WinRunState foreignAdapter = withExemptRoutes();
  foreignAdapter.AdapterGUID = "not a guid";
  const hostFailureCase cases[] = {
      {"identity", {}, foreignAdapter},
      {"dns-restore", {failing("dns-restore", "Access is denied.")}, withExemptRoutes()},
      {"dns-cache", {failing("ipconfig", "Could not flush the DNS Resolver Cache.")}, withExemptRoutes()},
      {"routes", {failing("routes-delete", "Access is denied.")}, withExemptRoutes()},
  };
  for (const hostFailureCase& c : cases) {
    SCOPED_TRACE(c.stage);
    SimulatedHost host;
    stateDir dir;
    winhost::HostState leftBehind = TypicalHost();
    addRoutes(leftBehind, c.record.OwnedRoutes);
    changeTunnelDNS(leftBehind);
    leftBehind.Faults = c.faults;
    host.Seed(leftBehind);
    winRuntime runtime;
    runtime.dir = dir.path();
    runtime.st = c.record;
    runtime.ops = defaultWinRuntimeOps();
    int ticks = 0;

    base::Error err = runtime.cleanupUntilSafe({}, [&](std::chrono::steady_clock::time_point) { return ++ticks < 2; });

    EXPECT_EQ(winRecoveryStage(err), c.stage) << err.Message();
    EXPECT_EQ(ticks, 2);
    base::Result<std::optional<WinRunState>> kept = LoadWinRunState(dir.path());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->State, "error");
    EXPECT_EQ((*kept)->Reason,
              "cleanup restoration failed (class=recovery stage=" + c.stage + "); owner retained for retry");
    EXPECT_EQ((*kept)->OwnerToken, c.record.OwnerToken);
    EXPECT_EQ((*kept)->OwnedRoutes.size(), c.record.OwnedRoutes.size()) << "the record keeps every route it may own";
  }
}

}  // namespace
}  // namespace tamrel::winclient
