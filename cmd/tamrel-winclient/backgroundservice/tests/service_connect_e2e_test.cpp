// The service's whole road with a real run: in the connect fixture's
// namespaces, a connect request that another user drops into the shared
// state directory is taken, the connect flow obtains a lease from the fake
// control plane (the production base, by the test's override) and brings
// the tunnel up so traffic crosses; the same user's disconnect request ends
// the run, and its completion record says "restored" once the host is back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "platform/file_security.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient::e2e {
namespace {

constexpr std::chrono::seconds kPatience{30};
constexpr const char* kParentSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200a9;;;BU)";
constexpr const char* kStateDirSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;BU)";
// The front end's user, as the security stand-in maps uid 1000.
constexpr uid_t kUser = 1000;
constexpr const char* kUserSid = "S-1-5-21-0-0-0-1000";

template <typename Predicate>
bool Eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ServiceConnectEndToEnd : public ConnectEndToEnd {
 protected:
  void SetUp() override {
    ConnectEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    lease_.serverAddr = serverAt_;
    lease_.psk = kPSK;
    lease_.reportURL = "";
    testpeers::ScriptLeaseFlow(*fake_, lease_);
    for (const char* dir : {"C:\\ProgramData", "C:\\ProgramData\\Tamrel", "C:\\ProgramData\\Tamrel\\winclient"}) {
      ASSERT_EQ(mkdir(LinuxPath(dir).c_str(), 0755), 0) << dir;
    }
    ASSERT_TRUE(Describe("C:\\ProgramData\\Tamrel", kParentSddl));
    ASSERT_TRUE(Describe(std::string(sharedWinStateDir), kStateDirSddl));
  }

  bool Describe(const std::string& windows, const std::string& sddl) const {
    auto descriptor = platform::ParseSddl(sddl);
    const int fd = open(LinuxPath(windows).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool ok = descriptor && fd >= 0 && fstat(fd, &st) == 0 && platform::WriteFileSecurity(fd, st, *descriptor);
    if (fd >= 0) close(fd);
    return ok;
  }

  std::string RequestPath() const { return std::string(sharedWinStateDir) + "\\" + std::string(serviceRequestFileName); }

  // As the front end leaves it: its user's own file, shared only with
  // SYSTEM and Administrators, renamed into place whole.
  void Drop(const nlohmann::json& request) {
    const std::string incoming = std::string(sharedWinStateDir) + "\\incoming-request";
    {
      std::FILE* file = std::fopen(LinuxPath(incoming).c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(request.dump().c_str(), file);
      std::fclose(file);
    }
    ASSERT_EQ(chown(LinuxPath(incoming).c_str(), kUser, kUser), 0);
    const std::string user(kUserSid);
    ASSERT_TRUE(Describe(incoming, "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)"));
    ASSERT_EQ(std::rename(LinuxPath(incoming).c_str(), LinuxPath(RequestPath()).c_str()), 0);
  }

  std::optional<serviceCompletion> Completion() const {
    std::FILE* file = std::fopen(LinuxPath(RequestPath() + std::string(serviceCompletionSuffix)).c_str(), "r");
    if (file == nullptr) return std::nullopt;
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    auto completion = readServiceCompletion(std::string_view(buffer, n));
    if (!completion) return std::nullopt;
    return *completion;
  }

  bool RunIsUp() const {
    auto record = LoadWinRunState(sharedWinStateDir);
    return record && *record && (*record)->State == winStateRunning && !(*record)->VirtualIP.empty();
  }

  testpeers::FakeLease lease_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
};

TEST_F(ServiceConnectEndToEnd, AUsersConnectRequestCarriesTrafficAndItsDisconnectRestoresTheHost) {
  setUpdateCheckURL("");
  ASSERT_FALSE(SavePrivacyAcceptance(sharedWinStateDir, {.PrivacyPolicyAccepted = true}));
  scopedBuiltinOverride production(builtinSetting::productionAPIBase, fake_->BaseURL());
  tamrelTunnelService service(std::string(sharedWinStateDir), runConnectFlow,
                              serviceLoopTimings{.tick = std::chrono::milliseconds(50)});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error loopResult;
  std::jthread loop([&, ctx = ctx] { loopResult = service.serveLoopWithRequestWake(ctx, nullptr); });

  const auto now = std::chrono::system_clock::now();
  Drop({{"request_id", "6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a01"}, {"action", "connect"},
        {"api_base", fake_->BaseURL()}, {"session_token", "member-token"}, {"created_at", serviceUTCTime(now)}});
  ASSERT_TRUE(Eventually([&] { return RunIsUp(); })) << "the requested run never came up";
  EXPECT_EQ(ts::RunProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-q", kBehindServerAddress}), 0)
      << "no echo through the tunnel";
  auto record = LoadWinRunState(sharedWinStateDir);
  ASSERT_TRUE(record && *record);
  EXPECT_FALSE((*record)->LeaseRefDPAPIV1.empty()) << "the run took a lease, kept protected in the shared directory";
  const auto requests = fake_->Requests();
  EXPECT_EQ(std::ranges::count(requests, std::string(testpeers::fakeConnectMaterialPath),
                               &testpeers::RecordedRequest::path),
            1)
      << "the lease came from the production base";
  const std::vector<std::string>& routes = (*record)->Routes;
  EXPECT_NE(std::ranges::find(routes, "0.0.0.0/1"), routes.end()) << "a service run takes the default route";
  EXPECT_NE(std::ranges::find(routes, "128.0.0.0/1"), routes.end());

  const std::string disconnectID = "6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a02";
  Drop({{"request_id", disconnectID}, {"action", "disconnect"},
        {"created_at", serviceUTCTime(std::chrono::system_clock::now())}});
  ASSERT_TRUE(Eventually([&] {
    auto completion = Completion();
    return completion && completion->RequestID == disconnectID;
  })) << "the disconnect was never answered";
  EXPECT_EQ(Completion()->Outcome, serviceOutcomeRestored);
  EXPECT_EQ(HostRoutes(), seedRoutes_) << "the host's routes are restored";
  EXPECT_EQ(host_->Read().Adapters, seed_.Adapters);
  auto left = LoadWinRunState(sharedWinStateDir);
  ASSERT_TRUE(left) << left.error().Message();
  EXPECT_FALSE(*left) << "state.json is gone";

  cancel();
  loop.join();
  EXPECT_FALSE(loopResult) << loopResult.Message();
}

}  // namespace
}  // namespace tamrel::winclient::e2e
