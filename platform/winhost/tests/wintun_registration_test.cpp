// The stand-in "wintun.dll" lists the adapters it makes and opens in the
// simulated host, as Windows lists a Wintun adapter among its adapters, and
// drops them when their last handle closes.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/kernel32.h"
#include "platform/loader.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/utf16.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::platform::winhost {
namespace {

using testsupport::SimulatedHost;
using testsupport::TypicalHost;

constexpr GUID kRequestedGUID = {0x0A3C5B1E, 0x2F4D, 0x4E6A, {0x9B, 0x7C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};
constexpr const char* kRequestedGUIDText = "{0A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}";

const Adapter* ByName(const HostState& state, const std::string& name) {
  auto it = std::ranges::find(state.Adapters, name, &Adapter::Name);
  return it == state.Adapters.end() ? nullptr : &*it;
}

bool DeviceUp(const std::string& name) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  name.copy(request.ifr_name, IFNAMSIZ - 1);
  const bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
  close(sock);
  return up;
}

class WintunRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    host_.emplace();
    host_->Seed(TypicalHost());
    HMODULE module = LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr);
    open_ = reinterpret_cast<decltype(open_)>(GetProcAddress(module, "WintunOpenAdapter"));
    create_ = reinterpret_cast<decltype(create_)>(GetProcAddress(module, "WintunCreateAdapter"));
    close_ = reinterpret_cast<decltype(close_)>(GetProcAddress(module, "WintunCloseAdapter"));
    ASSERT_TRUE(open_ && create_ && close_);
  }

  void* Create(const std::string& name) {
    BOOL reboot = FALSE;
    return create_(u"Tamrel", UTF16FromString(name)->c_str(), &kRequestedGUID, &reboot);
  }
  void* Open(const std::string& name) { return open_(u"Tamrel", UTF16FromString(name)->c_str()); }

  std::optional<SimulatedHost> host_;
  void* (*open_)(LPCWSTR, LPCWSTR) = nullptr;
  void* (*create_)(LPCWSTR, LPCWSTR, const GUID*, BOOL*) = nullptr;
  void (*close_)(void*) = nullptr;
};

TEST_F(WintunRegistration, AdapterIsListedWhileOpenAndKeepsItsGUIDAcrossOpens) {
  auto* control = platform::testsupport::StandInControl();
  ASSERT_NE(control, nullptr);
  // A name Linux takes as it is, and one the device name is mapped from.
  for (const std::string adapterName : {"Tamrel-TUN", "Tamrel-TUN-for-the-second-office"}) {
    SCOPED_TRACE(adapterName);
    const std::string linuxName = control->InterfaceName(adapterName);
    void* adapter = Create(adapterName);
    ASSERT_NE(adapter, nullptr) << GetLastError();
    const unsigned index = if_nametoindex(linuxName.c_str());
    ASSERT_NE(index, 0u) << "the device is " << linuxName;

    HostState state = host_->Read();
    const Adapter* listed = ByName(state, adapterName);
    ASSERT_NE(listed, nullptr);
    Adapter expected;
    expected.Index = index;
    expected.Luid = index;
    expected.Guid = kRequestedGUIDText;
    expected.Name = adapterName;
    expected.Mac = "";
    expected.LinuxName = linuxName;
    EXPECT_EQ(*listed, expected);
    EXPECT_EQ(std::ranges::count(state.Adapters, adapterName, &Adapter::Name), 1)
        << "the seeded record of another device under this name is replaced";
    ASSERT_NE(RegistryKeyByGuid(state, kRequestedGUIDText), nullptr);
    EXPECT_EQ(RegistryKeyByGuid(state, kRequestedGUIDText)->NameServer, "");
    EXPECT_NE(ByName(state, "Ethernet"), nullptr) << "other adapters stay";
    EXPECT_TRUE(DeviceUp(linuxName)) << "listed as connected, so the device is up";

    close_(adapter);
    state = host_->Read();
    EXPECT_EQ(ByName(state, adapterName), nullptr) << "closed for good";
    EXPECT_EQ(if_nametoindex(linuxName.c_str()), 0u) << "the creator's close removes the device";
    EXPECT_NE(RegistryKeyByGuid(state, kRequestedGUIDText), nullptr) << "the registry key outlives the adapter";
    EXPECT_NE(ByName(state, "Ethernet"), nullptr);

    // A program that created it and died without closing it leaves it.
    const pid_t creator = fork();
    if (creator == 0) _exit(Create(adapterName) != nullptr ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(creator, &status, 0), creator);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expected.Index = expected.Luid = if_nametoindex(linuxName.c_str());
    void* reopened = Open(adapterName);
    ASSERT_NE(reopened, nullptr) << GetLastError();
    state = host_->Read();
    listed = ByName(state, adapterName);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(*listed, expected) << "an opened adapter shows the GUID it was created with";
    close_(reopened);
    EXPECT_EQ(ByName(host_->Read(), adapterName), nullptr);
    ASSERT_EQ(platform::testsupport::RunProgram({"ip", "link", "del", linuxName}), 0);
  }
}

TEST_F(WintunRegistration, OpeningADeviceAlreadyListedKeepsWhatTheHostKnowsOfIt) {
  // A device the library did not create, listed by an earlier run that did
  // not close it (a crash): its addresses and GUID stay.
  ASSERT_EQ(platform::testsupport::RunProgram({"ip", "tuntap", "add", "dev", "Tamrel-TUN", "mode", "tun"}), 0);
  const unsigned index = if_nametoindex("Tamrel-TUN");
  ASSERT_NE(index, 0u);
  HostState seed = TypicalHost();
  Adapter& left = seed.Adapters[1];
  ASSERT_EQ(left.Name, "Tamrel-TUN");
  left.Index = index;
  left.Luid = index;
  host_->Seed(seed);

  void* adapter = Open("Tamrel-TUN");
  ASSERT_NE(adapter, nullptr) << GetLastError();
  HostState state = host_->Read();
  const Adapter* listed = ByName(state, "Tamrel-TUN");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Guid, left.Guid);
  EXPECT_EQ(listed->Addresses, left.Addresses);
  EXPECT_EQ(listed->InterfaceMetric, left.InterfaceMetric);
  EXPECT_EQ(listed->LinuxName, "Tamrel-TUN");
  close_(adapter);

  // Without a record either, the GUID is derived from the name, the same on
  // every open.
  host_->Seed(HostState{});
  std::string first;
  for (int round = 0; round < 2; ++round) {
    adapter = Open("Tamrel-TUN");
    ASSERT_NE(adapter, nullptr) << GetLastError();
    state = host_->Read();
    ASSERT_EQ(state.Adapters.size(), 1u);
    const std::string guid = state.Adapters[0].Guid;
    EXPECT_EQ(guid.size(), 38u) << guid;
    EXPECT_NE(RegistryKeyByGuid(state, guid), nullptr);
    if (round == 0) first = guid;
    EXPECT_EQ(guid, first);
    close_(adapter);
  }
}

}  // namespace
}  // namespace tamrel::platform::winhost
