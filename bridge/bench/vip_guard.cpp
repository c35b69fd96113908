// Cost of the virtual-IP guard per 1400-byte TCP packet, against a bare copy
// of the same packet in the same run: outbound through Read (the inner
// device copies the packet into the caller's buffer, the guard checks it
// there) and inbound through Write (the guard checks the caller's packet and
// copies it only when it maps it back), each for a packet the guard maps and
// one it leaves, the data plane's usual case, outbound both with no flow
// mapped and beside one.
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bytes.h"
#include "bridge/bench/bench_packets.h"
#include "bridge/vip_guard.h"
#include "tun/testsupport/loop_device.h"

namespace tamrel::bridge {
namespace {

constexpr std::size_t kPacket = 1400;
constexpr int kReferencePackets = 2'000'000;
const base::Addr kVIP = base::Addr::V4(10, 66, 0, 7);
constexpr std::uint32_t kPoolHost = 0x0A420009;  // 10.66.0.9
constexpr std::uint32_t kRemote = 0xC000020A;    // 192.0.2.10

std::vector<std::uint8_t> TCPPacket(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport) {
  return bench::TCPPacket(kPacket, src, dst, sport, dport);
}

template <typename Step>
double NanosPerPacket(int packets, Step&& step) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < packets; ++i) step();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / packets;
}

double BareCopyNanos(const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> out(65535);
  return NanosPerPacket(kReferencePackets, [&] {
    std::memcpy(out.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  });
}

template <typename Step>
void Measure(benchmark::State& state, const std::vector<std::uint8_t>& packet, Step&& step) {
  const double copy_ns = BareCopyNanos(packet);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) step();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  const double guard_ns = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["guard_ns"] = guard_ns;
  state.counters["copy_ns"] = copy_ns;
  state.counters["guard_over_copy"] = guard_ns / copy_ns;
}

// The loop device that hands out one other packet before its own.
class openingLoopDevice final : public tun::LoopDevice {
 public:
  openingLoopDevice(std::vector<std::uint8_t> opener, std::vector<std::uint8_t> packet)
      : LoopDevice(std::move(packet)), opener_(std::move(opener)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (opener_.empty()) return LoopDevice::Read(buffer);
    std::memcpy(buffer.data(), opener_.data(), opener_.size());
    const std::size_t n = opener_.size();
    opener_.clear();
    return n;
  }

 private:
  std::vector<std::uint8_t> opener_;
};

void ReadThroughGuard(benchmark::State& state, std::uint32_t src, bool beside_flow = false) {
  const auto packet = TCPPacket(src, kRemote, 40000, 443);
  // Another connection of the host, from a pool address, mapped first.
  auto inner = beside_flow ? std::make_shared<openingLoopDevice>(TCPPacket(kPoolHost, kRemote, 40001, 443), packet)
                           : std::make_shared<tun::LoopDevice>(packet);
  auto guard = wrapVIPGuard(std::move(inner), kVIP);
  std::vector<std::uint8_t> buffer(65535);
  if (beside_flow && !guard->Read(buffer)) state.SkipWithError("opening read failed");
  Measure(state, packet, [&] { benchmark::DoNotOptimize(guard->Read(buffer)); });
}

void BM_ReadMapped(benchmark::State& state) { ReadThroughGuard(state, kPoolHost); }
void BM_ReadUnmapped(benchmark::State& state) { ReadThroughGuard(state, kVIP.V4Value()); }
void BM_ReadUnmappedBesideFlow(benchmark::State& state) { ReadThroughGuard(state, kVIP.V4Value(), true); }
BENCHMARK(BM_ReadMapped)->MinTime(1.0);
BENCHMARK(BM_ReadUnmapped)->MinTime(1.0);
BENCHMARK(BM_ReadUnmappedBesideFlow)->MinTime(1.0);

void WriteThroughGuard(benchmark::State& state, bool mapped) {
  // An outbound packet from a pool address opens the flow; the reply on it
  // is mapped back, the reply on another port is not.
  const auto opener = TCPPacket(kPoolHost, kRemote, 40000, 443);
  auto guard = wrapVIPGuard(std::make_shared<tun::LoopDevice>(opener), kVIP);
  std::vector<std::uint8_t> buffer(65535);
  if (!guard->Read(buffer)) state.SkipWithError("opening read failed");
  const auto reply = TCPPacket(kRemote, kVIP.V4Value(), 443, mapped ? 40000 : 40001);
  Measure(state, reply, [&] { benchmark::DoNotOptimize(guard->Write(reply)); });
}

void BM_WriteMapped(benchmark::State& state) { WriteThroughGuard(state, true); }
void BM_WriteUnmapped(benchmark::State& state) { WriteThroughGuard(state, false); }
BENCHMARK(BM_WriteMapped)->MinTime(1.0);
BENCHMARK(BM_WriteUnmapped)->MinTime(1.0);

}  // namespace
}  // namespace tamrel::bridge

BENCHMARK_MAIN();
