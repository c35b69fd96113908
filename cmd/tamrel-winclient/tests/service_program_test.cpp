// "tamrel-winclient -service" as the system runs it, a process of its own on
// the shared state directory: it answers a disconnect request of another
// user with a restored completion record, drops bad requests without an
// answer, reports its statuses to the service manager's record, ends on
// SIGINT with exit 0, and refuses to start on a directory whose descriptor
// is not the installed one.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"
#include "platform/testsupport/privileged.h"
#include "platform/winsvc.h"
#include "testpeers/server/tests/server_process.h"

namespace tamrel::winclient::testing {
namespace {

// Generous for a loaded machine; an answer normally comes in milliseconds.
constexpr std::chrono::seconds kPatience{10};
// What a user waits at most for a disconnect's answer.
constexpr std::chrono::seconds kDisconnectAnswered{2};

std::vector<std::string> EnvironmentNow() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

template <typename Predicate>
bool Within(std::chrono::nanoseconds bound, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ServiceProgram : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    TAMREL_REQUIRE_ROOT();
    char pattern[] = "/tmp/tamrel-service-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    hostDir_ = pattern;
    host_.emplace("TAMREL_WINHOST_DIR", hostDir_);
  }
  void TearDown() override {
    service_.reset();
    host_.reset();
    std::error_code ignored;
    if (!hostDir_.empty()) std::filesystem::remove_all(hostDir_, ignored);
    SharedDirTest::TearDown();
  }

  void StartService() {
    service_.emplace(TAMREL_WINCLIENT, std::vector<std::string>{"-service", "-state-dir", std::string(kStateDir)},
                     EnvironmentNow());
    ASSERT_TRUE(service_->Started());
  }

  // The service's state as the front end's status query reads it.
  std::optional<platform::DWORD> ServiceState() const {
    platform::SC_HANDLE manager = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
    if (manager == nullptr) return std::nullopt;
    platform::SC_HANDLE service = platform::OpenServiceW(manager, u"TamrelTunnel", platform::SERVICE_QUERY_STATUS);
    std::optional<platform::DWORD> state;
    platform::SERVICE_STATUS status{};
    if (service != nullptr && platform::QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    if (service != nullptr) platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return state;
  }

  // Written elsewhere first, as the front end does, then renamed in place.
  void Drop(const nlohmann::json& request, std::size_t padding = 0) {
    const std::string incoming = Path(kStateDir, "incoming-request");
    std::string text = request.dump();
    if (padding > 0) text.insert(text.size() - 1, ",\"pad\":\"" + std::string(padding, 'x') + "\"");
    const std::string user(kUserSid);
    MakeFile(incoming, text, "O:" + user + "D:P(A;;FA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)", kUser);
    ASSERT_EQ(std::rename(LinuxPath(incoming).c_str(), LinuxPath(Request()).c_str()), 0);
  }

  static std::string Request() { return Path(kStateDir, serviceRequestFileName); }
  bool Exists(std::string_view suffix) const {
    return std::filesystem::exists(LinuxPath(Request() + std::string(suffix)));
  }
  std::string Text(std::string_view suffix) const { return ReadText(Request() + std::string(suffix)); }

  static nlohmann::json Disconnect(const std::string& id, base::WallTime at = std::chrono::system_clock::now()) {
    return {{"request_id", id}, {"action", "disconnect"}, {"created_at", serviceUTCTime(at)}};
  }

  std::string hostDir_;
  std::optional<base::testsupport::ScopedEnvironment> host_;
  std::optional<testpeers::server::ServerProcess> service_;
};

TEST_F(ServiceProgram, AnswersADisconnectDropsBadRequestsAndStopsOnInterrupt) {
  StartService();
  ASSERT_TRUE(Within(kPatience, [&] { return ServiceState() == platform::SERVICE_RUNNING; }))
      << "the service never reported running";

  const std::string id = "0f8e2b6c-5a1d-4c3e-9b7a-1d2c3e4f5a6b";
  Drop(Disconnect(id));
  ASSERT_TRUE(Within(kDisconnectAnswered, [&] { return Exists(serviceCompletionSuffix); }))
      << "no completion record within " << kDisconnectAnswered.count() << " s";
  auto completion = readServiceCompletion(Text(serviceCompletionSuffix));
  ASSERT_TRUE(completion) << Text(serviceCompletionSuffix);
  EXPECT_EQ(completion->RequestID, id);
  EXPECT_EQ(completion->Outcome, serviceOutcomeRestored);
  const std::string receipt = Text(serviceReceiptSuffix);

  const auto now = std::chrono::system_clock::now();
  const struct {
    const char* name;
    nlohmann::json request;
    std::size_t padding = 0;
  } dropped[] = {
      {"121 s old", Disconnect("11111111-2222-4333-8444-555555555501", now - std::chrono::seconds(121))},
      {"6 s ahead", Disconnect("11111111-2222-4333-8444-555555555502", now + std::chrono::seconds(6))},
      {"bad id", Disconnect("11111111-2222-4333-8444-55555555550G")},
      {"unknown action",
       {{"request_id", "11111111-2222-4333-8444-555555555504"}, {"action", "reconnect"},
        {"created_at", serviceUTCTime(now)}}},
      {"disconnect with a token",
       {{"request_id", "11111111-2222-4333-8444-555555555505"}, {"action", "disconnect"},
        {"session_token", "tok"}, {"created_at", serviceUTCTime(now)}}},
      {"over 65536 bytes", Disconnect("11111111-2222-4333-8444-555555555506"), maxServiceRequestBytes},
  };
  for (const auto& bad : dropped) {
    SCOPED_TRACE(bad.name);
    Drop(bad.request, bad.padding);
    EXPECT_TRUE(Within(kPatience, [&] { return !std::filesystem::exists(LinuxPath(Request())); }))
        << "never claimed";
  }
  // A last good disconnect is answered only once every earlier request was
  // served, so the bad ones have had their chance to be answered.
  const std::string last = "0f8e2b6c-5a1d-4c3e-9b7a-1d2c3e4f5a6c";
  Drop(Disconnect(last));
  ASSERT_TRUE(Within(kPatience, [&] {
    auto latest = readServiceCompletion(Text(serviceCompletionSuffix));
    return latest && latest->RequestID == last;
  }));
  EXPECT_EQ(nlohmann::json::parse(Text(serviceReceiptSuffix))["request_id"], last)
      << "no bad request got a receipt in between";
  EXPECT_NE(Text(serviceReceiptSuffix), receipt);
  for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(kStateDir))) {
    EXPECT_EQ(entry.path().filename().string().find(serviceClaimedInfix), std::string::npos)
        << "a claimed copy is left: " << entry.path();
  }

  service_->Signal(SIGINT);
  EXPECT_EQ(service_->Wait(), 0);
  EXPECT_EQ(ServiceState(), platform::SERVICE_STOPPED);
}

TEST_F(ServiceProgram, ADirectoryWithAnotherDescriptorFailsTheStart) {
  ASSERT_TRUE(SetSddl(kStateDir, "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)"));
  StartService();
  EXPECT_EQ(service_->Wait(), 1);
  platform::SC_HANDLE manager = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  platform::SC_HANDLE service = platform::OpenServiceW(manager, u"TamrelTunnel", platform::SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  platform::SERVICE_STATUS status{};
  ASSERT_TRUE(platform::QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, platform::SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, platform::ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
}

}  // namespace
}  // namespace tamrel::winclient::testing
