// A whole connect on the lease road: no server is named, so the fake control
// plane (the production base, by the test's override) grants a lease for
// tamrel-testserver; the tunnel carries a ping, the server hears the
// lease's device in the identity report, and the lease's usage is settled
// once the run is over and the host is restored.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient::e2e {
namespace {

// Behind the server, so the lease's tunnel-only DNS has a server that is
// routed into the tunnel.
constexpr const char* kLeaseNameServer = "10.99.0.53";

// Pings through the running tunnel and runs the test's look at the running
// host, then ends the run as an interrupt does.
class pingOnceSink final : public sessionSink {
 public:
  void AdapterReady(std::string_view) override {}
  void Banner() override {}
  void Connected(const sessionInfo& info) override { connected = info; }
  void Connecting(std::string_view server) override { dialed = server; }
  void Disconnecting() override {}
  void StageLine(wintun::Stage) override {}
  base::Error Wait(bridge::Bridge&, winFailureChannel&, winSignalChannel&) override {
    pingStatus = ts::RunProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-q", kBehindServerAddress});
    if (whileRunning) whileRunning();
    return {};
  }

  std::function<void()> whileRunning;
  std::optional<sessionInfo> connected;
  std::string dialed;
  int pingStatus = -1;
};

class LeaseRoadEndToEnd : public ConnectEndToEnd {
 protected:
  void SetUp() override {
    ConnectEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Started inside the test's namespace, so its loopback is the client's.
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    lease_.serverAddr = serverAt_;
    lease_.psk = kPSK;
    lease_.dnsServers = {kLeaseNameServer};
    lease_.reportURL = "";
    testpeers::ScriptLeaseFlow(*fake_, lease_);
    // The lease's name server as the DNS policy's.
    nlohmann::json material = testpeers::ConnectMaterialData(lease_);
    material["native_resolution"]["dns_policy"] = {{"nameservers", nlohmann::json::array({kLeaseNameServer})}};
    fake_->Script(testpeers::fakeConnectMaterialPath, testpeers::EnvelopeReply(true, material));
  }

  std::vector<testpeers::RecordedRequest> RequestsFor(const std::string& path) const {
    std::vector<testpeers::RecordedRequest> matching;
    for (const auto& request : fake_->Requests()) {
      if (request.path == path) matching.push_back(request);
    }
    return matching;
  }

  testpeers::FakeLease lease_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
};

TEST_F(LeaseRoadEndToEnd, TheLeasedNodeCarriesTrafficAndTheLeaseIsReportedAndSettled) {
  setWinStateDir(kStateDir);
  setUpdateCheckURL("");
  ASSERT_FALSE(SavePrivacyAcceptance(kStateDir, {.PrivacyPolicyAccepted = true}));
  scopedBuiltinOverride production(builtinSetting::productionAPIBase, fake_->BaseURL());

  Config config;
  config.SessionToken = "tok";
  config.Adapter = kAdapterName;
  config.Routes = std::vector<std::string>{kBehindServerNetwork};
  pingOnceSink sink;
  sink.whileRunning = [&] {
    const wh::HostState running = host_->Read();
    auto tunnel = std::ranges::find(running.Adapters, std::string(kAdapterName), &wh::Adapter::Name);
    ASSERT_NE(tunnel, running.Adapters.end());
    EXPECT_EQ(tunnel->EffectiveDNS, std::vector<std::string>{kLeaseNameServer}) << "the lease's DNS is the adapter's";
    auto record = LoadWinRunState(kStateDir);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->LeaseRef, lease_.leaseRef) << "the run records its lease";
  };
  const base::Error err = runConnectFlow(config, sink);
  EXPECT_FALSE(err) << err.Message();

  EXPECT_EQ(RequestsFor(testpeers::fakeBootstrapPath).size(), 1u);
  EXPECT_EQ(RequestsFor(testpeers::fakeConnectMaterialPath).size(), 1u);
  EXPECT_EQ(sink.dialed, serverAt_) << "the lease's node is dialed";
  ASSERT_TRUE(sink.connected) << "the run never reported running";
  EXPECT_EQ(sink.connected->VirtualIP, kVirtualIP);
  EXPECT_EQ(sink.pingStatus, 0) << "no echo from " << kBehindServerAddress << " through the tunnel";

  // The pings made the server read past the identity report.
  auto identity = server_->LineStartingWith("identity ");
  ASSERT_TRUE(identity) << "the server heard no identity report";
  EXPECT_NE(identity->find("user '" + lease_.clientDeviceRef + "'"), std::string::npos) << *identity;
  EXPECT_NE(identity->find("lease '" + lease_.leaseRef + "'"), std::string::npos) << *identity;

  auto usage = RequestsFor(testpeers::fakeConnectionUsagePath);
  ASSERT_EQ(usage.size(), 1u) << "the lease is settled once";
  const nlohmann::json report = nlohmann::json::parse(usage[0].body);
  EXPECT_EQ(report["connection_lease_ref"], lease_.leaseRef);
  EXPECT_GE(report["connected_seconds"].get<std::int64_t>(), 0);

  EXPECT_EQ(HostRoutes(), seedRoutes_) << "the host's routes are restored";
  auto record = LoadWinRunState(kStateDir);
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_FALSE(*record) << "state.json is gone";
}

}  // namespace
}  // namespace tamrel::winclient::e2e
