// The program itself end to end, each command a process of its own as a
// user runs them: in the connect fixture's namespaces, "connect -json"
// brings the tunnel up against tamrel-testserver and prints one line;
// "status" from another process sees the session; "disconnect" from another
// process stops it and names its PID; the host and the record are restored.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/tests/client_run.h"

namespace tamrel::winclient::e2e {
namespace {

using testing::RunClient;

std::vector<std::string> EnvironmentNow() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

nlohmann::json DataOf(const std::string& line) {
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  EXPECT_TRUE(parsed.is_object() && parsed.value("ok", false)) << line;
  return parsed.is_object() ? parsed.value("data", nlohmann::json::object()) : nlohmann::json::object();
}

TEST_F(ConnectEndToEnd, TheProgramConnectsReportsAndDisconnectsAsSeparateProcesses) {
  const auto accepted = RunClient({"privacy", "-accept", "-json", "-state-dir", kStateDir});
  ASSERT_EQ(accepted.exitCode, 0) << accepted.out << accepted.err;

  testpeers::server::ServerProcess client(
      TAMREL_WINCLIENT,
      {"connect", "-json", "-server", serverAt_, "-psk", kPSK, "-adapter", kAdapterName, "-address",
       std::string(kVirtualIP) + "/24", "-routes", kBehindServerNetwork, "-state-dir", kStateDir},
      EnvironmentNow());
  ASSERT_TRUE(client.Started());
  const auto line = client.NextLine();
  ASSERT_TRUE(line) << client.Stderr();
  const nlohmann::json up = DataOf(*line);
  EXPECT_EQ(up.value("running", false), true) << *line;
  EXPECT_EQ(up.value("virtual_ip", ""), kVirtualIP);
  EXPECT_EQ(ts::RunProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-q", kBehindServerAddress}), 0)
      << "no echo through the tunnel";

  const auto status = RunClient({"status", "-json", "-state-dir", kStateDir});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const nlohmann::json shown = DataOf(status.out);
  EXPECT_EQ(shown.value("running", false), true) << status.out;
  EXPECT_EQ(shown.value("state", ""), "running");
  EXPECT_EQ(shown.value("virtual_ip", ""), kVirtualIP);
  EXPECT_EQ(shown.value("server", ""), serverAt_);
  EXPECT_EQ(shown.value("session_id", 0ull), up.value("session_id", 1ull));

  const auto stopped = RunClient({"disconnect", "-json", "-state-dir", kStateDir});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  const nlohmann::json result = DataOf(stopped.out);
  EXPECT_EQ(result.value("cleaned", false), true);
  EXPECT_GT(result.value("stopped_pid", 0), 0);
  EXPECT_EQ(client.Wait(), 0) << client.Stderr();
  EXPECT_EQ(client.NextLine(), std::nullopt) << "one JSON line, no more";

  EXPECT_EQ(HostRoutes(), seedRoutes_);
  EXPECT_EQ(host_->Read().Adapters, seed_.Adapters);
  EXPECT_FALSE(std::filesystem::exists(LinuxPath(std::string(kStateDir) + "\\state.json")));
  const auto after = RunClient({"status", "-json", "-state-dir", kStateDir});
  EXPECT_EQ(DataOf(after.out).value("running", true), false);
}

}  // namespace
}  // namespace tamrel::winclient::e2e
