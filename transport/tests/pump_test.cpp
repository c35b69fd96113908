// The packet pump between an in-memory device and a tunnel over an in-memory
// link, on a manual clock: riding out transient errors, the recovery function,
// rebinds, the stall watchdog and how the pump ends.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/pump.h"
#include "transport/tests/manual_pump_timing.h"
#include "transport/tests/tunnel_test_link.h"
#include "tun/errors.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using testlink::kWindowOpened;
using testlink::kWindowSpent;
using testlink::LogCapture;
using testlink::ManualTiming;
using testlink::TunnelOverLink;

base::Bytes Packet(int i) { return base::Bytes(100, static_cast<std::uint8_t>(i)); }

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
    EXPECT_FALSE(device->Close());
    base::Error err = result.valid() ? result.get() : base::Error();
    EXPECT_FALSE(link.clientConn->Close());
    pump.Join();
    return err;
  }

  ManualTiming manual;
  TunnelOverLink<> link;
  std::shared_ptr<tun::MemoryDevice> device;
  Pump pump{manual.timing};
  std::future<base::Error> result;
};

TEST(PumpClosedErrorTest, OnlyClosesCount) {
  EXPECT_TRUE(IsPumpClosedError(base::Error()));
  EXPECT_TRUE(IsPumpClosedError(tun::ErrFileClosed));
  EXPECT_TRUE(IsPumpClosedError(base::Wrap(ErrClosed, "read udp")));
  EXPECT_FALSE(IsPumpClosedError(ErrIOTimeout));
  EXPECT_FALSE(IsPumpClosedError(ErrnoError(ECONNRESET)));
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
    EXPECT_TRUE(IsPumpClosedError(f.Stop()));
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
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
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
  ASSERT_FALSE(next_peer->SetReadDeadline(std::chrono::steady_clock::now() + 5s));
  auto read = next_peer->ReadFrom(buffer);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(f.link.peer->Unpack(ConstBytes(buffer.data(), read->n)).value().Payload, Packet(2));
  EXPECT_EQ(recoveries.load(), 0);
  EXPECT_EQ(f.manual.clock.Now(), start);
  EXPECT_EQ(logs.Count("瞬态"), 0);
  EXPECT_FALSE(next->Close());  // where the tunnel reads now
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
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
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
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
}

TEST(PumpTest, BatchingDeviceSendsEveryPacketInOrder) {
  PumpFixture f({.batchReader = true});
  f.Start();
  for (int i = 0; i < 50; ++i) f.device->Inbound().Push(Packet(i));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(f.link.PeerReceive().value(), Packet(i));
  EXPECT_EQ(f.link.tunnel->BytesOut(), 50u * 100u);
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
}

// A failed batch read that came with packets ends the direction only once
// they are sent and counted.
TEST(PumpTest, BatchThatComesWithAReadFailureIsSentFirst) {
  PumpFixture f({.batchReader = true});
  const base::Error broken = base::NewError("device read broken");
  for (int i = 0; i < 3; ++i) f.device->Inbound().Push(Packet(i));
  f.device->FailNextBatch(broken);
  f.Start();
  EXPECT_EQ(f.result.get(), broken);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.link.PeerReceive().value(), Packet(i));
  EXPECT_EQ(f.link.tunnel->BytesOut(), 300u);
  EXPECT_TRUE(IsPumpClosedError(f.Stop()));
}

// A batch device that gives a number of batches of 16 packets and then waits
// for Close; it notes how much memory each batch it was handed already held.
class CapacityNotingDevice final : public tun::Device, public tun::BatchReader {
 public:
  explicit CapacityNotingDevice(int batches) : batches_(batches) {}

  base::Error ReadBatch(tun::PacketBatch& batch, std::size_t) override {
    std::unique_lock lock(mu_);
    handed_.push_back(batch.Capacity());
    batch.Clear();
    if (given_ == batches_) {
      closed_.wait(lock, [this] { return isClosed_; });
      return tun::ErrFileClosed;
    }
    for (int i = 0; i < 16; ++i) batch.Append(Packet(16 * given_ + i));
    ++given_;
    return {};
  }
  base::Result<std::size_t> Read(std::span<std::uint8_t>) override { return base::Fail(tun::ErrFileClosed); }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override { return packet.size(); }
  std::string Name() const override { return "noting0"; }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    isClosed_ = true;
    closed_.notify_all();
    return {};
  }

  std::vector<std::size_t> HandedCapacities() {
    std::lock_guard lock(mu_);
    return handed_;
  }

 private:
  const int batches_;
  std::mutex mu_;
  std::condition_variable closed_;
  int given_ = 0;
  bool isClosed_ = false;
  std::vector<std::size_t> handed_;
};

// The up-link reads every batch into the one batch it keeps, so in steady
// state a read allocates nothing.
TEST(PumpTest, UplinkReusesOneBatch) {
  ManualTiming manual;
  TunnelOverLink<> link;
  auto device = std::make_shared<CapacityNotingDevice>(4);
  Pump pump(manual.timing);
  auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(device, link.tunnel, {}); });
  for (int i = 0; i < 64; ++i) ASSERT_EQ(link.PeerReceive().value(), Packet(i));
  EXPECT_FALSE(device->Close());
  EXPECT_TRUE(IsPumpClosedError(result.get()));
  EXPECT_FALSE(link.clientConn->Close());
  pump.Join();

  // Handed in again after the first read, the batch brings the memory that
  // read grew, and the reads after it need no more.
  auto handed = device->HandedCapacities();
  ASSERT_EQ(handed.size(), 5u);  // the fifth read waited for Close
  EXPECT_EQ(handed[0], 0u);
  EXPECT_GE(handed[1], 16u * 100u);
  for (std::size_t i = 2; i < handed.size(); ++i) EXPECT_EQ(handed[i], handed[1]);
}

TEST(PumpTest, StalledDeviceIsClosedByTheWatchdog) {
  PumpFixture f({.stallTicker = true});
  LogCapture logs;
  f.manual.timing.stallCheckInterval = 1ms;
  Pump pump(f.manual.timing);
  f.device->SetLastTick(base::UnixNanos(f.manual.clock.WallNow() - 70s));

  base::Error err = pump.PumpWithRecovery(f.device, f.link.tunnel, {});
  EXPECT_TRUE(base::Is(err, tun::ErrFileClosed)) << err.Message();
  EXPECT_TRUE(IsPumpClosedError(err));
  EXPECT_TRUE(f.device->Closed());
  EXPECT_EQ(logs.Count("数据面泵静默看门狗：1m0s 内零滴拍"), 1);
  EXPECT_EQ(logs.Count("数据面泵 tun->wire 已停止（设备/连接已关闭）"), 1);
  EXPECT_FALSE(f.link.clientConn->Close());
}

TEST(PumpTest, FreshTicksKeepTheDeviceOpen) {
  PumpFixture f({.stallTicker = true});
  f.manual.timing.stallCheckInterval = 1ms;
  Pump pump(f.manual.timing);
  f.device->SetLastTick(base::UnixNanos(f.manual.clock.WallNow() - 59s));
  auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(f.device, f.link.tunnel, {}); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(f.device->Closed());
  EXPECT_FALSE(f.device->Close());
  EXPECT_TRUE(IsPumpClosedError(result.get()));
  EXPECT_FALSE(f.link.clientConn->Close());
}

// The direction that lost the race runs on after the pump returned, and after
// the owner dropped every reference it had; a frame arriving then is still
// opened and written (to the closed device), which ends it.
TEST(PumpTest, LosingDirectionOwnsWhatItUses) {
  ManualTiming manual;
  LogCapture logs;
  Pump pump(manual.timing);
  std::shared_ptr<testlink::MemoryConn> conn;
  std::shared_ptr<testlink::SteppingClock> tunnel_clock;  // outlives the tunnel, as a clock must
  base::Bytes late_frame;
  {
    TunnelOverLink<> link;
    auto device = tun::NewMemoryDevice();
    conn = link.clientConn;
    tunnel_clock = link.clock;
    late_frame = link.PeerFrame(Packet(1));
    auto result = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(device, link.tunnel, {}); });
    EXPECT_FALSE(device->Close());
    EXPECT_TRUE(base::Is(result.get(), tun::ErrFileClosed));
  }
  EXPECT_EQ(logs.Count("泵收尾统计 tun->wire=0B wire->tun=0B"), 1);
  conn->Deliver(late_frame);
  pump.Join();
  EXPECT_EQ(logs.Count("数据面泵 wire->tun 已停止（设备/连接已关闭）"), 1);
}

}  // namespace
}  // namespace tamrel::transport
