// Test support: the simulated Windows network host for a test. A temporary
// system directory holds every stand-in program, "iphlpapi.dll" and
// "wintun.dll", and a temporary folder holds the host state; both are set
// in the environment for the test's lifetime and removed afterwards.
// TypicalHost() is the seed tests start from: a home network on Ethernet and
// the tunnel adapter.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testsupport/standin.h"
#include "platform/winhost/host_state.h"

namespace tamrel::platform::winhost::testsupport {

class SimulatedHost {
 public:
  SimulatedHost() : system_(true) {
    system_.InstallStandInPrograms();
    system_.InstallIphlpapiLibrary();
    char pattern[] = "/tmp/tamrel-winhost-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = made;
    if (const char* previous = getenv(kHostRootVariable)) previous_root_ = previous;
    setenv(kHostRootVariable, root_.c_str(), 1);
  }
  ~SimulatedHost() {
    if (previous_root_) {
      setenv(kHostRootVariable, previous_root_->c_str(), 1);
    } else {
      unsetenv(kHostRootVariable);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  // Replaces the state whole.
  void Seed(const HostState& state) {
    if (base::Error err = SaveHostState(state)) ADD_FAILURE() << "seeding the simulated host: " << err.Message();
  }

  // The state now.
  HostState Read() const {
    auto state = LoadHostState();
    if (!state) {
      ADD_FAILURE() << "reading the simulated host: " << state.error().Message();
      return {};
    }
    return *state;
  }

  const std::filesystem::path& SystemDir() const { return system_.Path(); }
  const std::filesystem::path& Root() const { return root_; }

 private:
  platform::testsupport::TempSystemDirectory system_;
  std::filesystem::path root_;
  std::optional<std::string> previous_root_;
};

inline HostState TypicalHost() {
  HostState state;
  state.Backend = "memory";
  Adapter ethernet;
  ethernet.Index = 12;
  ethernet.Luid = 1001;
  ethernet.Guid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  ethernet.Name = "Ethernet";
  ethernet.Mac = "00-15-5D-01-02-03";
  ethernet.InterfaceMetric = 25;
  ethernet.Addresses = {"192.168.1.20/24"};
  ethernet.DHCPDNS = {"192.168.1.1"};
  ethernet.EffectiveDNS = {"192.168.1.1"};
  ethernet.Profiles = {"HomeNet|Private"};
  Adapter tunnel;
  tunnel.Index = 31;
  tunnel.Luid = 2002;
  tunnel.Guid = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";
  tunnel.Name = "Tamrel-TUN";
  tunnel.Mac = "";
  tunnel.InterfaceMetric = 5;
  tunnel.Addresses = {"10.66.0.2/24"};
  state.Adapters = {ethernet, tunnel};
  state.Registry = {{ethernet.Guid, ""}, {tunnel.Guid, ""}};
  state.Routes = {
      {"0.0.0.0/0", "192.168.1.1", 12, 0, "Dhcp"},
      {"192.168.1.0/24", "0.0.0.0", 12, 256, "Local"},
      {"10.66.0.0/24", "0.0.0.0", 31, 256, "Local"},
  };
  state.Neighbours = {{12, "192.168.1.1", "00-11-22-33-44-55"}};
  return state;
}

}  // namespace tamrel::platform::winhost::testsupport
