// The packet pump between an in-memory device and a tunnel over an in-memory
// link, on a manual clock: the transient-error gate, the recovery function,
// rebinds, the stall watchdog and how the pump ends.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/pump.h"
#include "transport/transient_gate.h"
#include "transport/tests/tunnel_test_link.h"
#include "tun/errors.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using testlink::LogCapture;
using testlink::TunnelOverLink;

constexpr const char* kWindowOpened = "瞬态网络错误，进入有界续发窗（累计上限 5s";
constexpr const char* kWindowSpent = "瞬态续发窗 5s 耗尽";

base::Bytes Packet(int i) { return base::Bytes(100, static_cast<std::uint8_t>(i)); }

// Pump time runs on a manual clock that each retry pause advances.
struct ManualTiming {
  base::ManualClock clock;
  PumpTiming timing;
  ManualTiming() {
    timing.clock = &clock;
    timing.sleep = [this](std::chrono::nanoseconds d) { clock.Advance(d); };
  }
};

struct PumpFixture {
  explicit PumpFixture(tun::MemoryDeviceOptions options = {}) : device(tun::NewMemoryDevice(options)) {}

  // Runs the pump on a thread of its own.
  void Start(RecoveryFunc recovery = {}) {
    result = std::async(std::launch::async, [this, recovery] {
      return pump.PumpWithRecovery(device, link.tunnel, recovery);
    });
  }
  // Ends the pump as its owner would; gives its result unless already taken.
  base::Error Stop() {
    device->Close();
    base::Error err = result.valid() ? result.get() : base::Error();
    link.clientConn->Close();
    pump.Join();
    return err;
  }

  ManualTiming manual;
  TunnelOverLink<> link;
  std::shared_ptr<tun::MemoryDevice> device;
  Pump pump{manual.timing};
  std::future<base::Error> result;
};

TEST(TransientNetErrorTest, MatchesConditionsAndWindowsNumbersSeparately) {
  struct Case {
    const char* name;
    base::Error err;
    bool transient;
  };
  const base::AddrPort peer(base::Addr::V4(127, 0, 0, 1), 9);
  for (const Case& c : {
           Case{"none", base::Error(), false},
           Case{"errno wrapped", OpError("write", "udp", {}, peer, ErrnoError(ENETUNREACH, "sendto")), true},
           Case{"ECONNREFUSED", ErrnoError(ECONNREFUSED), true},
           Case{"ENOBUFS", ErrnoError(ENOBUFS), true},
           Case{"EPERM", ErrnoError(EPERM), false},
           Case{"WSAENETUNREACH", Win32Error(kWSAENETUNREACH, "network unreachable"), true},
           Case{"windows 77", Win32Error(77, "seventy-seven"), true},
           Case{"errno number as windows", Win32Error(ENETUNREACH, "not a winsock code"), false},
           Case{"winsock number as errno", ErrnoError(static_cast<int>(kWSAECONNRESET)), false},
           Case{"timeout", ErrIOTimeout, false},
           Case{"closed connection", ErrClosed, false},
           Case{"closed device", base::Wrap(tun::ErrFileClosed, "read"), false},
       }) {
    EXPECT_EQ(isTransientNetError(c.err), c.transient) << c.name;
  }
}

TEST(PumpClosedErrorTest, OnlyClosesCount) {
  EXPECT_TRUE(IsPumpClosedError(base::Error()));
  EXPECT_TRUE(IsPumpClosedError(tun::ErrFileClosed));
  EXPECT_TRUE(IsPumpClosedError(base::Wrap(ErrClosed, "read udp")));
  EXPECT_FALSE(IsPumpClosedError(ErrIOTimeout));
  EXPECT_FALSE(IsPumpClosedError(ErrnoError(ECONNRESET)));
}

TEST(TransientGateTest, WindowLastsItsBudgetUntilReset) {
  ManualTiming manual;
  LogCapture logs;
  transientGate gate(manual.timing);
  const base::Error unreachable = Win32Error(kWSAENETUNREACH, "unreachable");
  auto start = manual.clock.Now();
  int passed = 0;
  while (gate.pass(unreachable)) ++passed;
  EXPECT_EQ(passed, 25);  // 5 s of 200 ms pauses
  EXPECT_EQ(manual.clock.Now() - start, 5s);
  EXPECT_FALSE(gate.pass(unreachable));  // stays spent
  EXPECT_EQ(logs.Count(kWindowOpened), 1);
  EXPECT_EQ(logs.Count(kWindowSpent), 2);

  EXPECT_FALSE(gate.pass(base::NewError("not transient")));
  gate.reset();
  EXPECT_TRUE(gate.pass(unreachable));
  EXPECT_EQ(logs.Count(kWindowOpened), 2);
}

// Sends fail with WSAENETUNREACH for a stretch of pump time; 3 s is ridden
// out by the gate, 6 s is not.
TEST(PumpTest, TransientSendFailuresWithinBudgetAreRiddenOut) {
  PumpFixture f;
  LogCapture logs;
  const auto failing_until = f.manual.clock.Now() + 3s;
  f.link.clientConn->SetWriteFault([&]() -> base::Error {
    return f.manual.clock.Now() < failing_until ? Win32Error(kWSAENETUNREACH, "network unreachable")
                                                : base::Error();
  });
  std::atomic<int> recoveries{0};
  f.Start([&](const base::Error& err) { return ++recoveries, !IsPumpClosedError(err); });
  for (int i = 0; i < 20; ++i) f.device->Inbound().Push(Packet(i));

  // 15 packets go in 15 failures of 200 ms; the rest arrive.
  for (int i = 15; i < 20; ++i) EXPECT_EQ(f.link.PeerReceive().value(), Packet(i));
  EXPECT_EQ(recoveries.load(), 0);
  EXPECT_EQ(logs.Count(kWindowOpened), 1);
  EXPECT_EQ(logs.Count(kWindowSpent), 0);
  EXPECT_EQ(f.link.tunnel->BytesOut(), 20u * 100u);
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
}

TEST(PumpTest, TransientSendFailuresPastBudgetGoToRecovery) {
  for (bool with_recovery : {true, false}) {
    SCOPED_TRACE(with_recovery);
    PumpFixture f;
    LogCapture logs;
    const base::Error unreachable = Win32Error(kWSAENETUNREACH, "network unreachable");
    const auto start = f.manual.clock.Now();
    f.link.clientConn->SetWriteFault([&]() -> base::Error {
      return f.manual.clock.Now() < start + 6s ? unreachable : base::Error();
    });
    std::atomic<int> recoveries{0};
    RecoveryFunc recovery;
    if (with_recovery) recovery = [&](const base::Error&) { return ++recoveries, false; };
    f.Start(recovery);
    for (int i = 0; i < 30; ++i) f.device->Inbound().Push(Packet(i));

    EXPECT_EQ(f.result.get(), unreachable);
    EXPECT_EQ(f.manual.clock.Now() - start, 5s);
    EXPECT_EQ(recoveries.load(), with_recovery ? 1 : 0);
    EXPECT_EQ(logs.Count(kWindowOpened), 1);
    EXPECT_EQ(logs.Count(kWindowSpent), 1);
    EXPECT_EQ(logs.Count("数据面泵 tun->wire 退出：network unreachable"), 1);
    f.Stop();
  }
}

TEST(PumpTest, NonTransientSendFailureGoesToRecoveryAtOnce) {
  PumpFixture f;
  const base::Error refused_by_policy = base::NewError("carrier failed");
  f.link.clientConn->SetWriteFault([&] { return refused_by_policy; });
  std::atomic<int> recoveries{0};
  const auto start = f.manual.clock.Now();
  f.Start([&](const base::Error& err) {
    return err == refused_by_policy && ++recoveries < 2;  // carry on once, then give up
  });
  f.device->Inbound().Push(Packet(1));
  f.device->Inbound().Push(Packet(2));
  EXPECT_EQ(f.result.get(), refused_by_policy);
  EXPECT_EQ(recoveries.load(), 2);
  EXPECT_EQ(f.manual.clock.Now(), start);  // no retry pause
  f.Stop();
}

// The send fails because another task swapped the connection under it: the
// packet is lost, and neither the gate nor the recovery function hears of it.
TEST(PumpTest, FailureOfAReplacedConnectionIsIgnored) {
  PumpFixture f;
  LogCapture logs;
  auto [next, next_peer] = testlink::NewLink<>();
  f.link.clientConn->SetWriteFault([&]() -> base::Error {
    f.link.tunnel->Rebind(next, testlink::kPeerAddr);
    return ErrnoError(ENETUNREACH);
  });
  std::atomic<int> recoveries{0};
  const auto start = f.manual.clock.Now();
  f.Start([&](const base::Error&) { return ++recoveries, false; });
  f.device->Inbound().Push(Packet(1));
  f.device->Inbound().Push(Packet(2));

  std::vector<std::uint8_t> buffer(2048);
  next_peer->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
  auto read = next_peer->ReadFrom(buffer);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(f.link.peer->Unpack(ConstBytes(buffer.data(), read->n)).value().Payload, Packet(2));
  EXPECT_EQ(recoveries.load(), 0);
  EXPECT_EQ(f.manual.clock.Now(), start);
  EXPECT_EQ(logs.Count("瞬态"), 0);
  next->Close();  // where the tunnel reads now
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
}

TEST(PumpTest, EchoesAndIPConfigRepeatsStayOffTheDevice) {
  PumpFixture f;
  f.Start();
  base::Bytes six = {0x01, 0x0A, 0x42, 0x00, 0x02, 0x00};
  f.link.PeerSend({});
  f.link.PeerSend(base::Bytes{0x01, 0x0A, 0x42, 0x00, 0x02});
  f.link.PeerSend(six);
  f.link.PeerSend(Packet(7));
  EXPECT_EQ(f.device->Outbound().PopFor(5s).value(), six);
  EXPECT_EQ(f.device->Outbound().PopFor(5s).value(), Packet(7));
  EXPECT_EQ(f.device->Outbound().Size(), 0u);
  f.Stop();
  EXPECT_EQ(f.link.tunnel->BytesIn(), six.size() + 100);
}

TEST(PumpTest, DeviceWriteFailureEndsThePumpWithoutRecovery) {
  PumpFixture f;
  const base::Error broken = base::NewError("device write broken");
  f.device->SetWriteFailure(broken);
  std::atomic<int> recoveries{0};
  f.Start([&](const base::Error& err) { return ++recoveries, !IsPumpClosedError(err); });
  f.link.PeerSend(Packet(1));
  EXPECT_EQ(f.result.get(), broken);
  EXPECT_EQ(recoveries.load(), 0);
  f.Stop();
}

TEST(PumpTest, BatchingDeviceSendsEveryPacketInOrder) {
  PumpFixture f({.batchReader = true});
  f.Start();
  for (int i = 0; i < 50; ++i) f.device->Inbound().Push(Packet(i));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(f.link.PeerReceive().value(), Packet(i));
  EXPECT_EQ(f.link.tunnel->BytesOut(), 50u * 100u);
  f.Stop();
}

TEST(PumpTest, StalledDeviceIsClosedByTheWatchdog) {
  PumpFixture f({.stallTicker = true});
  LogCapture logs;
  f.manual.timing.stallCheckInterval = 1ms;
  Pump pump(f.manual.timing);
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(f.manual.clock.WallNow().time_since_epoch());
  f.device->SetLastTick((now - 70s).count());

  base::Error err = pump.PumpWithRecovery(f.device, f.link.tunnel, {});
  EXPECT_TRUE(base::Is(err, tun::ErrFileClosed)) << err.Message();
  EXPECT_TRUE(IsPumpClosedError(err));
  EXPECT_TRUE(f.device->Closed());
  EXPECT_EQ(logs.Count("数据面泵静默看门狗：1m0s 内零滴拍"), 1);
  EXPECT_EQ(logs.Count("数据面泵 tun->wire 已停止（设备/连接已关闭）"), 1);
  f.link.clientConn->Close();
}

TEST(PumpTest, FreshTicksKeepTheDeviceOpen) {
  PumpFixture f({.stallTicker = true});
  f.manual.timing.stallCheckInterval = 1ms;
  Pump pump(f.manual.timing);
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(f.manual.clock.WallNow().time_since_epoch());
  f.device->SetLastTick((now - 59s).count());
  auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(f.device, f.link.tunnel, {}); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(f.device->Closed());
  f.device->Close();
  EXPECT_TRUE(IsPumpClosedError(result.get()));
  f.link.clientConn->Close();
}

// The direction that lost the race runs on after the pump returned, and after
// the owner dropped every reference it had; a frame arriving then is still
// opened and written (to the closed device), which ends it.
TEST(PumpTest, LosingDirectionOwnsWhatItUses) {
  ManualTiming manual;
  LogCapture logs;
  Pump pump(manual.timing);
  std::shared_ptr<testlink::MemoryConn> conn;
  base::Bytes late_frame;
  {
    TunnelOverLink<> link;
    auto device = tun::NewMemoryDevice();
    conn = link.clientConn;
    late_frame = link.PeerFrame(Packet(1));
    auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(device, link.tunnel, {}); });
    device->Close();
    EXPECT_TRUE(base::Is(result.get(), tun::ErrFileClosed));
  }
  EXPECT_EQ(logs.Count("泵收尾统计 tun->wire=0B wire->tun=0B"), 1);
  conn->Deliver(late_frame);
  pump.Join();
  EXPECT_EQ(logs.Count("数据面泵 wire->tun 已停止（设备/连接已关闭）"), 1);
}

}  // namespace
}  // namespace tamrel::transport
