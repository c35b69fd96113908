// Cost per 1400-byte TCP packet of the wrapped data plane (split filter and
// DNS steering over an in-memory device), against the bare in-memory device
// in the same run: outbound, a packet the system queued read through the
// stack (the filter classifies it, the steering device looks for DNS), and
// inbound, a packet from the tunnel written through it to the system. Both
// sides pay the same queue, so the difference is the two layers. The packets
// are not DNS, so no nameserver is ever asked.
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bytes.h"
#include "bridge/bench/bench_packets.h"
#include "bridge/data_plane.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge {
namespace {

constexpr std::size_t kPacket = 1400;
constexpr int kReferencePackets = 500'000;
constexpr std::uint32_t kSystem = 0x0A420002;  // 10.66.0.2
constexpr std::uint32_t kRemote = 0xC000020A;  // 192.0.2.10, through the tunnel under the built-in rules

std::vector<std::uint8_t> TCPPacket(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport) {
  return bench::TCPPacket(kPacket, src, dst, sport, dport);
}

// One packet through device in the given direction; false when it did not
// come through whole.
bool ReadOne(tun::Device& device, tun::MemoryDevice& inner, const std::vector<std::uint8_t>& packet,
             std::vector<std::uint8_t>& buffer) {
  inner.Inbound().Push(packet);
  auto n = device.Read(buffer);
  return n && *n == packet.size();
}

bool WriteOne(tun::Device& device, tun::MemoryDevice& inner, const std::vector<std::uint8_t>& packet) {
  auto n = device.Write(packet);
  return n && *n == packet.size() && inner.Outbound().PopFor(std::chrono::nanoseconds::zero()).has_value();
}

template <typename Step>
double NanosPerPacket(int packets, Step&& step) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < packets; ++i) step();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / packets;
}

// Measures step on the wrapped stack and bareStep on the bare device.
template <typename Step, typename BareStep>
void Measure(benchmark::State& state, Step&& step, BareStep&& bareStep) {
  if (!step() || !bareStep()) {
    state.SkipWithError("a packet did not come through");
    return;
  }
  const double bare_ns = NanosPerPacket(kReferencePackets, [&] { benchmark::DoNotOptimize(bareStep()); });
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(step());
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  const double wrapped_ns = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["wrapped_ns"] = wrapped_ns;
  state.counters["bare_ns"] = bare_ns;
  state.counters["added_ns"] = wrapped_ns - bare_ns;
  state.counters["wrapped_over_bare"] = wrapped_ns / bare_ns;
}

void BM_ReadThroughDataPlane(benchmark::State& state) {
  const auto packet = TCPPacket(kSystem, kRemote, 40000, 443);
  auto inner = tun::NewMemoryDevice();
  auto bare = tun::NewMemoryDevice();
  auto stack = WrapDataPlane(inner, nullptr);
  std::vector<std::uint8_t> buffer(65535);
  Measure(
      state, [&] { return ReadOne(*stack, *inner, packet, buffer); },
      [&] { return ReadOne(*bare, *bare, packet, buffer); });
}

void BM_WriteThroughDataPlane(benchmark::State& state) {
  const auto packet = TCPPacket(kRemote, kSystem, 443, 40000);
  auto inner = tun::NewMemoryDevice();
  auto bare = tun::NewMemoryDevice();
  auto stack = WrapDataPlane(inner, nullptr);
  Measure(
      state, [&] { return WriteOne(*stack, *inner, packet); }, [&] { return WriteOne(*bare, *bare, packet); });
}

BENCHMARK(BM_ReadThroughDataPlane)->MinTime(1.0);
BENCHMARK(BM_WriteThroughDataPlane)->MinTime(1.0);

}  // namespace
}  // namespace tamrel::bridge

BENCHMARK_MAIN();
