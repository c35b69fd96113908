// The stand-in "wintun.dll" over real TUN devices, called through its exports
// as the system code calls them.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/kernel32.h"
#include "platform/loader.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/testsupport/standin.h"
#include "platform/utf16.h"

namespace tamrel::platform {
namespace {

using testsupport::TempSystemDirectory;

// Resolve casts each export to the type of its field here, and no compiler check ties the two
// together. A signature that differs from the library's would still resolve and then go wrong when
// called.
struct Exports {
  void* (*open)(LPCWSTR, LPCWSTR);
  void* (*create)(LPCWSTR, LPCWSTR, const GUID*, BOOL*);
  void (*close)(void*);
  void (*get_luid)(void*, NET_LUID*);
  void* (*start)(void*, DWORD);
  void (*end)(void*);
  HANDLE (*read_wait)(void*);
  BYTE* (*receive)(void*, DWORD*);
  BYTE* (*allocate)(void*, DWORD);
  void (*send)(void*, const BYTE*);
  DWORD (*driver_version)();
};

// The device's transmit queue length, -1 when it cannot be read.
int QueueLength(const char* interface_name) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  ifreq request{};
  // Copies at most 15 characters. The zeroed request supplies the ending zero that strncpy leaves
  // out for a longer name.
  std::strncpy(request.ifr_name, interface_name, IFNAMSIZ - 1);
  const int got = ioctl(sock, SIOCGIFTXQLEN, &request);
  close(sock);
  return got == 0 ? request.ifr_qlen : -1;
}

// F is deduced from the field passed as out, which gives the cast its type. A missing export is a
// fatal failure that returns from this function only; SetUp goes on, and gtest then leaves out the
// test body.
template <typename F>
void Resolve(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(module, name));
  ASSERT_NE(out, nullptr) << name;
}

class StandInTun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that every device is made inside the namespace. Each test enters a new one,
    // so the name Tamrel-TUN is free again even if an earlier test left its adapter behind.
    if (auto why = testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
    // Must precede the load, which searches the system directory that this object sets.
    system_ = std::make_unique<TempSystemDirectory>(true);
    HMODULE module = LoadLibraryExW(u"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr);
    Resolve(module, "WintunOpenAdapter", api_.open);
    Resolve(module, "WintunCreateAdapter", api_.create);
    Resolve(module, "WintunCloseAdapter", api_.close);
    Resolve(module, "WintunGetAdapterLUID", api_.get_luid);
    Resolve(module, "WintunStartSession", api_.start);
    Resolve(module, "WintunEndSession", api_.end);
    Resolve(module, "WintunGetReadWaitEvent", api_.read_wait);
    Resolve(module, "WintunReceivePacket", api_.receive);
    Resolve(module, "WintunAllocateSendPacket", api_.allocate);
    Resolve(module, "WintunSendPacket", api_.send);
    Resolve(module, "WintunGetRunningDriverVersion", api_.driver_version);
    control_ = testsupport::StandInControl();
    ASSERT_NE(control_, nullptr);
  }

  void* Create(const std::u16string& name) {
    GUID guid{};
    BOOL reboot = FALSE;
    void* adapter = api_.create(u"Tamrel", name.c_str(), &guid, &reboot);
    EXPECT_EQ(reboot, FALSE);
    return adapter;
  }

  std::uint64_t Luid(void* adapter) {
    NET_LUID luid{};
    api_.get_luid(adapter, &luid);
    return luid.Value;
  }

  // Creates the adapter in a child process that ends without closing it,
  // as a crashed program would.
  bool CreateInProcessThatEndsWithoutClosing(const std::u16string& name) {
    const pid_t child = fork();
    // The child inherits the resolved exports and the namespace through fork. _exit runs no
    // destructors or exit handlers, so nothing gets a chance to close the adapter.
    if (child == 0) _exit(Create(name) != nullptr ? 0 : 1);
    int status = 0;
    // The test for a positive child comes first because waitpid with -1, the result of a failed
    // fork, would wait for any child.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Keeps the temporary system directory in force until the fixture is destroyed.
  std::unique_ptr<TempSystemDirectory> system_;
  Exports api_{};
  wintun_standin::Control* control_ = nullptr;
};

TEST_F(StandInTun, AClosedAdapterIsGoneAndOneACrashLeftIsFoundByOpen) {
  EXPECT_NE(api_.driver_version(), 0u) << "the TUN driver is there";
  void* adapter = Create(u"Tamrel-TUN");
  ASSERT_NE(adapter, nullptr) << GetLastError();
  const std::uint64_t luid = Luid(adapter);
  EXPECT_EQ(luid, if_nametoindex("Tamrel-TUN"));
  // Cleared first so that the code read below can't be left over from an earlier call.
  SetLastError(0);
  EXPECT_EQ(Create(u"Tamrel-TUN"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  api_.close(adapter);
  EXPECT_EQ(if_nametoindex("Tamrel-TUN"), 0u) << "closing the creator's adapter removes it";

  ASSERT_TRUE(CreateInProcessThatEndsWithoutClosing(u"Tamrel-TUN"));
  const unsigned left = if_nametoindex("Tamrel-TUN");
  EXPECT_NE(left, 0u) << "an adapter whose program died stays";
  void* reopened = api_.open(u"Tamrel", u"Tamrel-TUN");
  ASSERT_NE(reopened, nullptr) << GetLastError();
  // The same index proves that open found the device left behind and did not make a new one.
  EXPECT_EQ(Luid(reopened), left);
  api_.close(reopened);
  EXPECT_NE(if_nametoindex("Tamrel-TUN"), 0u) << "an adapter only opened is not removed by its close";
  ASSERT_EQ(platform::testsupport::RunProgram({"ip", "link", "del", "Tamrel-TUN"}), 0);

  SetLastError(0);
  EXPECT_EQ(api_.open(u"Tamrel", u"Missing-TUN"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // An interface that is not a TUN device is not an adapter either.
  EXPECT_EQ(api_.open(u"Tamrel", u"lo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(StandInTun, NamesLinuxCannotTakeAreMappedTheSameWayEveryTime) {
  // 32 characters, while a Linux interface name holds at most 15.
  const std::string long_name = "Tamrel-TUN-for-the-second-office";
  const std::string mapped = control_->InterfaceName(long_name);
  EXPECT_EQ(mapped.size(), 15u);
  EXPECT_TRUE(mapped.starts_with("Tamrel-")) << mapped;
  EXPECT_EQ(control_->InterfaceName(long_name), mapped);
  // The names differ only in their last character. Cutting both to 15 would give "Tamrel-TUN-for-"
  // twice, so the mapping must depend on the whole name.
  EXPECT_NE(control_->InterfaceName(long_name + "2"), mapped);
  EXPECT_EQ(control_->InterfaceName("Tamrel-TUN"), "Tamrel-TUN");
  // Short enough, but Linux refuses it as an interface name, so length is not the only reason to
  // map.
  EXPECT_NE(control_->InterfaceName(".."), "..");

  auto wide = *UTF16FromString(long_name);
  void* adapter = Create(wide);
  ASSERT_NE(adapter, nullptr) << GetLastError();
  EXPECT_EQ(Luid(adapter), if_nametoindex(mapped.c_str()));
  api_.close(adapter);
  ASSERT_TRUE(CreateInProcessThatEndsWithoutClosing(wide));
  // Whatever the child held in memory is gone, so open has to reach the device by mapping the long
  // name again.
  void* reopened = api_.open(u"Tamrel", wide.c_str());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(Luid(reopened), if_nametoindex(mapped.c_str()));
  api_.close(reopened);
  ASSERT_EQ(platform::testsupport::RunProgram({"ip", "link", "del", mapped}), 0);
}

TEST_F(StandInTun, SessionReportsEmptyRingBusyAdapterAndRemovedDevice) {
  void* adapter = Create(u"Tamrel-TUN");
  ASSERT_NE(adapter, nullptr);

  SetLastError(0);
  // 1000 breaks both rules: it is no power of two and lies below 131072.
  EXPECT_EQ(api_.start(adapter, 1000), nullptr) << "capacity must be a power of two of 128 KiB..64 MiB";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // 0x20000 is 131072 bytes, the smallest capacity allowed.
  void* session = api_.start(adapter, 0x20000);
  ASSERT_NE(session, nullptr) << GetLastError();
  SetLastError(0);
  // An adapter carries one session at a time, so a second start fails while the first is open.
  EXPECT_EQ(api_.start(adapter, 0x20000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // 131072 / 1504 is 87 in whole numbers, the queue length expected here.
  EXPECT_EQ(QueueLength("Tamrel-TUN"), 0x20000 / 1504)
      << "the device queues what a 128 KiB ring holds of 1500-byte packets";

  DWORD size = 0;
  SetLastError(0);
  EXPECT_EQ(api_.receive(session, &size), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  HANDLE read_wait = api_.read_wait(session);
  ASSERT_NE(read_wait, nullptr);
  // A wait of 0 only polls: with nothing to read, the event must not be signalled.
  EXPECT_EQ(WaitForSingleObject(read_wait, 0), WAIT_TIMEOUT);

  ASSERT_EQ(testsupport::RunProgram({"ip", "link", "del", "Tamrel-TUN"}), 0);
  // Allows up to a second, as the removal may reach the event with a delay.
  EXPECT_EQ(WaitForSingleObject(read_wait, 1000), WAIT_OBJECT_0) << "removal wakes a waiting reader";
  SetLastError(0);
  EXPECT_EQ(api_.receive(session, &size), nullptr);
  // Differs from the empty ring's ERROR_NO_MORE_ITEMS, so a reader can tell a device that is gone
  // from one with nothing to read yet.
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

  // The session ends before its adapter is closed, and both calls must cope with a device that no
  // longer exists.
  api_.end(session);
  api_.close(adapter);
}

TEST_F(StandInTun, PacketsSentWhileTheInterfaceIsDownAreDroppedNotFatal) {
  void* adapter = Create(u"Tamrel-TUN");
  ASSERT_NE(adapter, nullptr);
  void* session = api_.start(adapter, 0x20000);
  ASSERT_NE(session, nullptr) << GetLastError();
  const BYTE packet[20] = {0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 66, 0, 2, 10, 66, 0, 9};

  // The device is not up yet: Linux refuses the write, as a driver drops it.
  BYTE* slot = api_.allocate(session, sizeof packet);
  ASSERT_NE(slot, nullptr) << GetLastError();
  std::memcpy(slot, packet, sizeof packet);
  // Send returns nothing, so a refused write can't be seen here. It would show in the next
  // allocate, which must still give a slot.
  api_.send(session, slot);

  ASSERT_EQ(testsupport::RunProgram({"ip", "link", "set", "dev", "Tamrel-TUN", "up"}), 0);
  SetLastError(0);
  // A new slot is needed for the second packet, since the first was handed back by send.
  slot = api_.allocate(session, sizeof packet);
  ASSERT_NE(slot, nullptr) << "sending ended with code " << GetLastError();
  std::memcpy(slot, packet, sizeof packet);
  api_.send(session, slot);

  api_.end(session);
  api_.close(adapter);
}

}  // namespace
}  // namespace tamrel::platform
