// OpenAdapter and StartSession over the stand-in library's memory backend,
// which injects what a real driver does only now and then.
#include "wintun/adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/testsupport/standin.h"
#include "platform/win_error.h"
#include "tun/errors.h"
#include "wintun/errors.h"
#include "wintun/names.h"
#include "wintun/tests/standin_environment.h"

namespace tamrel::wintun {
namespace {

using platform::kWindowsErrorCategory;
using platform::wintun_standin::Faults;

using AdapterTest = MemoryBackendTest;

// Opening is tried first and creation follows only when no such adapter exists, hence one call of
// each. The padded name is trimmed before it is used, so the adapter reports "Tamrel-TUN".
TEST_F(AdapterTest, CreatesMissingAdapterWithTheNameDerivedGUID) {
  auto adapter = OpenAdapter("  Tamrel-TUN ");
  ASSERT_TRUE(adapter) << adapter.error().Message();
  EXPECT_EQ(adapter->Name(), "Tamrel-TUN");
  EXPECT_NE(adapter->LUID(), 0u);

  auto calls = StandIn().GetCalls();
  EXPECT_EQ(calls.openAdapter, 1);
  EXPECT_EQ(calls.createAdapter, 1);
  // The GUID asked for must come from the trimmed name. The same name then requests the same GUID
  // on each run.
  platform::GUID want = GUIDToWindows(DeviceGUID("Tamrel", "Tamrel-TUN"));
  EXPECT_EQ(std::memcmp(&calls.last_requested_guid, &want, sizeof want), 0);
}

// An empty name falls back to "Tamrel-TUN", which is why the adapter added here is found. The
// matching LUID shows it is that adapter and not a new one.
TEST_F(AdapterTest, OpensAnExistingAdapterWithoutCreatingIt) {
  const std::uint64_t luid = StandIn().AddAdapter("Tamrel-TUN");
  auto adapter = OpenAdapter("");
  ASSERT_TRUE(adapter) << adapter.error().Message();
  EXPECT_EQ(adapter->LUID(), luid);
  EXPECT_EQ(StandIn().GetCalls().createAdapter, 0);
}

// The name is checked before the library is asked for anything, so a bad one leaves the open count
// at 0.
TEST_F(AdapterTest, InvalidNameOpensNothing) {
  auto adapter = OpenAdapter("bad name");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().Message(),
            "tamrel/wintun: 適配器名 \"bad name\" 含非法字符 ' '（僅允許 A-Za-z0-9._-）");
  EXPECT_EQ(StandIn().GetCalls().openAdapter, 0);
}

// The first error found in opening is not the one reported: creation is tried next, and its code
// decides both the text and the sentinel.
TEST_F(AdapterTest, RefusedCreationIsClassifiedByItsWindowsCode) {
  struct Case {
    platform::DWORD code;
    const base::Error* sentinel;
  } cases[] = {{126, &ErrComponentMissing},
               {127, &ErrComponentMissing},
               {5, &ErrPermissionDenied},
               {1058, &ErrDriverNotStarted},
               {87, &ErrAdapterFailed}};
  for (const auto& c : cases) {
    // The open error of 2 sends OpenAdapter on to creation, where the code under test is injected.
    // For code 5 the text must say win32=5, not win32=2.
    StandIn().SetFaults(Faults{.openError = 2, .createError = c.code});
    auto adapter = OpenAdapter("Tamrel-TUN");
    ASSERT_FALSE(adapter) << c.code;
    EXPECT_EQ(adapter.error().Message(), "tamrel/wintun: 创建适配器 Tamrel-TUN 失败（win32=" +
                                             std::to_string(c.code) + "）: " + c.sentinel->Message());
    EXPECT_TRUE(base::Is(adapter.error(), *c.sentinel)) << c.code;
    EXPECT_EQ(adapter.error().Code(kWindowsErrorCategory), c.code);
  }
}

// A creation that asks for a reboot counts as a failure, with its own text in place of the win32
// form.
TEST_F(AdapterTest, DriverThatNeedsARebootSaysSo) {
  StandIn().SetFaults(Faults{.createNeedsReboot = true});
  auto adapter = OpenAdapter("Tamrel-TUN");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().Message(), "tamrel/wintun: 驱动已就绪但需重启系统才能使用，请重启后重试");
}

// An Error that tests false means success, so a repeated Close is harmless. A closed adapter
// refuses a session with the same error that closed sessions give.
TEST_F(AdapterTest, CloseReleasesTheHandleOnce) {
  auto adapter = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(adapter);
  EXPECT_FALSE(adapter->Close());
  EXPECT_FALSE(adapter->Close());
  auto session = adapter->StartSession(0);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), tun::ErrFileClosed);
}

// A capacity of 0 selects the default, 8 * 1024 * 1024 = 8388608 bytes; another value reaches the
// library unchanged.
TEST_F(AdapterTest, StartSessionAsksForEightMiBByDefault) {
  auto adapter = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(adapter);
  {
    // The inner scope destroys this session before the next one is started on the same adapter.
    auto session = adapter->StartSession(0);
    ASSERT_TRUE(session) << session.error().Message();
    EXPECT_EQ(StandIn().GetCalls().lastRingCapacity, 8388608u);
    EXPECT_EQ((*session)->Name(), "Tamrel-TUN");
  }
  auto session = adapter->StartSession(0x20000);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(StandIn().GetCalls().lastRingCapacity, 0x20000u);
}

TEST_F(AdapterTest, RefusedSessionStartKeepsTheWindowsCode) {
  auto adapter = OpenAdapter("Tamrel-TUN");
  ASSERT_TRUE(adapter);
  // Neither size is a ring the library takes: 1000 bytes is below the 0x20000 minimum, and
  // 0x10000000 is 256 MiB.
  for (platform::DWORD capacity : {1000u, 0x10000000u}) {
    auto session = adapter->StartSession(capacity);
    ASSERT_FALSE(session) << capacity;
    EXPECT_EQ(session.error().Message(), "tamrel/wintun: WintunStartSession 失败（容量或设备状态不合法）");
    EXPECT_EQ(session.error().Code(kWindowsErrorCategory), 87);
  }
  // Here the capacity is fine and the refusal is injected, which shows that the code is passed on
  // and not fixed at 87.
  StandIn().SetFaults(Faults{.startSessionError = 1062});
  auto session = adapter->StartSession(0);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Code(kWindowsErrorCategory), 1062);
}

// In a child process that has not bound the library yet: the system
// directory is empty, while copies lie beside the program and in the working
// directory.
void openWithoutLibraryInSystemDirectory() {
  platform::testsupport::TempSystemDirectory empty(false);
  auto beside_program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Without a copy here, a failed load would prove nothing about where the library is searched
  // for. Exit code 2 tells this broken setup from a wrong result, which gives 1, and from an
  // adapter that opened, which gives 3.
  if (!std::filesystem::exists(beside_program / "wintun.dll")) {
    std::fprintf(stderr, "no copy of wintun.dll beside the test program\n");
    std::_Exit(2);
  }
  std::filesystem::current_path(beside_program);

  auto adapter = OpenAdapter("Tamrel-TUN");
  if (adapter) std::_Exit(3);
  const base::Error& err = adapter.error();
  // The parent matches this line on stderr against "win32=126".
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  bool ok = base::Is(err, ErrComponentMissing) && base::Is(err, ErrDriverMissing) &&
            err.Code(kWindowsErrorCategory) == 126 &&
            err.Message() == "tamrel/wintun: 创建适配器 Tamrel-TUN 失败（win32=126）: " + ErrComponentMissing.Message();
  std::_Exit(ok ? 0 : 1);
}

TEST(OpenAdapterWithoutLibrary, GivesComponentMissingWithCode126) {
  // The threadsafe style runs the test program anew for the child. A plain fork would inherit a
  // library that earlier tests had already bound.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(openWithoutLibraryInSystemDirectory(), ::testing::ExitedWithCode(0), "win32=126");
}

}  // namespace
}  // namespace tamrel::wintun
