// A whole connect against tamrel-testserver in namespaces of the test's own:
// the run reports running, a ping to a network that exists only behind the
// server comes back through the tunnel, a stop request from outside the run
// (the stop-request file) ends it, and afterwards the host's routes and
// adapter are what they were and the run's record is gone.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"

namespace tamrel::winclient::e2e {
namespace {

// Bounds the wait for the run to honour the stop request; a healthy run
// looks at the file every few tens of milliseconds.
constexpr std::chrono::seconds kStopHonoured{30};

const wh::Adapter* ByName(const wh::HostState& state, const std::string& name) {
  auto it = std::ranges::find(state.Adapters, name, &wh::Adapter::Name);
  return it == state.Adapters.end() ? nullptr : &*it;
}

// Asks the run's owner to stop the way the disconnect command does.
base::Error RequestStop() {
  auto record = LoadWinRunState(kStateDir);
  if (!record) return record.error();
  if (!*record) return base::NewError("no state.json while the run is connected");
  auto path = stopRequestPath(kStateDir, (*record)->OwnerToken);
  if (!path) return path.error();
  const std::string file = platform::HostPathOf(*path);
  std::ofstream(file, std::ios::binary) << "disconnect\n";
  if (chmod(file.c_str(), 0600) != 0) return base::NewError("cannot write the stop request " + file);
  return {};
}

class pingingSink final : public sessionSink {
 public:
  void AdapterReady(std::string_view name) override { adapter = name; }
  void Banner() override {}
  void Connected(const sessionInfo& info) override { connected = info; }
  void Connecting(std::string_view) override {}
  void Disconnecting() override { disconnecting = true; }
  void StageLine(wintun::Stage) override {}

  base::Error Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) override {
    pingStatus = ts::RunProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-q", kBehindServerAddress});
    stopRequested = RequestStop();
    const int ready = waitAnyReadable({failures.fd(), signals.fd()},
                                      std::chrono::steady_clock::now() + kStopHonoured);
    if (ready == 0) return failures.take().value_or(base::Error{});
    stopIgnored = ready < 0;
    return {};
  }

  std::string adapter;
  std::optional<sessionInfo> connected;
  bool disconnecting = false;
  // The kernel sources the ping from the tunnel address once the device has it.
  base::Error stopRequested;
  int pingStatus = -1;
  bool stopIgnored = false;
};

TEST_F(ConnectEndToEnd, RunsCarriesPingsStopsOnRequestAndRestoresTheHost) {
  setWinStateDir(kStateDir);
  setUpdateCheckURL("");
  ASSERT_FALSE(SavePrivacyAcceptance(kStateDir, {.PrivacyPolicyAccepted = true}));

  const Config config = DirectConfig();
  pingingSink sink;
  const base::Error err = runConnectFlow(config, sink);
  EXPECT_FALSE(err) << err.Message();

  ASSERT_TRUE(sink.connected) << "the run never reported running";
  EXPECT_EQ(sink.connected->VirtualIP, kVirtualIP);
  EXPECT_EQ(sink.adapter, kAdapterName);
  EXPECT_EQ(sink.pingStatus, 0) << "no echo from " << kBehindServerAddress << " through the tunnel";
  EXPECT_FALSE(sink.stopRequested) << sink.stopRequested.Message();
  EXPECT_FALSE(sink.stopIgnored) << "the stop request did not end the run";
  EXPECT_TRUE(sink.disconnecting);

  EXPECT_EQ(HostRoutes(), seedRoutes_) << "the host's routes are restored";
  const wh::HostState after = host_->Read();
  ASSERT_NE(ByName(after, "Ethernet"), nullptr);
  EXPECT_EQ(*ByName(after, "Ethernet"), seed_.Adapters[0]) << "the physical adapter (DNS included) is restored";
  EXPECT_NE(std::ranges::find(after.Registry, seed_.Registry[0]), after.Registry.end());
  EXPECT_EQ(ByName(after, kAdapterName), nullptr) << "the tunnel adapter was closed";
  auto record = LoadWinRunState(kStateDir);
  ASSERT_TRUE(record) << record.error().Message();
  EXPECT_FALSE(*record) << "state.json is gone";
}

}  // namespace
}  // namespace tamrel::winclient::e2e
