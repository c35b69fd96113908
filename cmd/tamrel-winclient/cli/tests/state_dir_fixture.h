// Test support for the commands on a state directory: a drive root with a
// user's state directory on it, the simulated host as the typical home
// network with the tunnel adapter, and the records a run leaves behind.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/tests/run_state_samples.h"
#include "platform/drive_paths.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient::testsupport {

namespace winhost = platform::winhost;

inline constexpr const char* kStateDir = "C:\\Users\\ana\\AppData\\Local\\Tamrel\\winclient";
inline constexpr std::int64_t kEthernetIndex = 12;
inline constexpr std::int64_t kTunnelIndex = 31;
inline constexpr std::int64_t kRouteMetric = 10042;
inline constexpr const char* kTunnelGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
inline constexpr const char* kOwnerToken = testing::kSampleOwnerToken;

class StateDirCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-cli-drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(LinuxStateDir());
    drive_.emplace(platform::kDriveRootVariable, root_.string());
    host_.emplace();
    host_->Seed(winhost::testsupport::TypicalHost());
  }
  void TearDown() override {
    host_.reset();
    drive_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path LinuxStateDir() const { return root_ / "c/Users/ana/AppData/Local/Tamrel/winclient"; }
  std::filesystem::path RecordPath() const { return LinuxStateDir() / "state.json"; }
  bool HoldsRecord() const { return std::filesystem::exists(RecordPath()); }
  std::string RecordBytes() const {
    std::ostringstream read;
    read << std::ifstream(RecordPath(), std::ios::binary).rdbuf();
    return read.str();
  }
  void WriteRecordBytes(std::string_view bytes) const {
    std::ofstream(RecordPath(), std::ios::binary) << bytes;
  }
  // The state directory's files other than the lifecycle lock.
  std::vector<std::string> LeftFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LinuxStateDir())) {
      const std::string name = entry.path().filename().string();
      if (name != "lifecycle.lock") names.push_back(name);
    }
    return names;
  }

  std::filesystem::path root_;
  std::optional<base::testsupport::ScopedEnvironment> drive_;
  std::optional<winhost::testsupport::SimulatedHost> host_;
};

// The PID of a child that has exited and been reaped: no process has it.
inline int goneProcessID() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The image name the system's process list gives this test program.
inline std::string thisProgramImage() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string() + ".exe";
}

// A run that has taken its adapter and created its planned routes, owned
// by pid.
inline WinRunState routesCreatedBy(int pid) {
  WinRunState st = testing::ownerOnlyRecord(pid);
  st.AdapterIndex = kTunnelIndex;
  st.AdapterGUID = kTunnelGUID;
  st.DNSPreimageVerified = true;
  st.PinNetwork = {"192.168.1.1", "{4D36E972-E325-11CE-BFC1-08002BE10318}", kEthernetIndex, "home-fingerprint"};
  st.Routes = {"0.0.0.0/1", "128.0.0.0/1"};
  st.PinServer = "203.0.113.5:443";
  st.PinGateway = "192.168.1.1";
  st.OwnedRoutes = {
      {"203.0.113.5/32", "192.168.1.1", kEthernetIndex, kRouteMetric},
      {"0.0.0.0/1", "0.0.0.0", kTunnelIndex, kRouteMetric},
      {"128.0.0.0/1", "0.0.0.0", kTunnelIndex, kRouteMetric},
  };
  return st;
}

// The host with the record's owned routes present.
inline winhost::HostState withOwnedRoutes(winhost::HostState host, const WinRunState& record) {
  for (const ownedWinRoute& r : record.OwnedRoutes) {
    host.Routes.push_back({r.Prefix, r.Gateway, r.Index, r.Metric, "NetMgmt"});
  }
  return host;
}

}  // namespace tamrel::winclient::testsupport
