// Cost of split tunnelling on the data plane for ordinary (non-DNS) traffic:
// packets per second read and written through the DNS steering device over
// the split filter device, against the bare inner device in the same run. The
// inner device hands out one prepared 1400-byte TCP packet per read and
// drops what is written, so the figures are the layers' own cost. The
// controller is the real one, with the built-in rules, the local-source guard
// on and a route applier installed, deciding an address the final rule sends
// through the tunnel.
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bytes.h"
#include "splitrule/controller.h"
#include "splitrule/dns_device.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/filter_device.h"
#include "tun/testsupport/loop_device.h"

namespace tamrel::splitrule {
namespace {

constexpr std::size_t kPacket = 1400;
constexpr int kReferencePackets = 2'000'000;
const base::Addr kSystem = base::Addr::V4(10, 66, 0, 2);
const base::Addr kTunnelSite = base::Addr::V4(192, 0, 2, 10);

std::vector<std::uint8_t> TCPPacket() {
  std::vector<std::uint8_t> p(kPacket, 0);
  p[0] = 0x45;
  base::PutUint16(&p[2], static_cast<std::uint16_t>(kPacket));
  p[8] = 64;
  p[9] = 6;
  auto s = kSystem.As4(), d = kTunnelSite.As4();
  std::memcpy(&p[12], s.data(), 4);
  std::memcpy(&p[16], d.data(), 4);
  base::PutUint16(&p[20], 40000);
  base::PutUint16(&p[22], 443);
  return p;
}

template <typename Inner = tun::LoopDevice>
struct Stack {
  Stack() {
    ctrl.SetLocalAddrs({kSystem});
    ctrl.SetRouteApplier([] { return base::Error(); });
    device = std::make_shared<DNSDevice>(newDNSCore(newFilterDevice(ctrl, inner), resolver));
  }
  Controller ctrl;
  std::shared_ptr<Inner> inner = std::make_shared<Inner>(TCPPacket());
  std::shared_ptr<DNSResolver> resolver = std::make_shared<DNSResolver>(ctrl, nullptr);
  std::shared_ptr<DNSDevice> device;
};

template <typename Step>
double PacketsPerSecond(int packets, Step&& step) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < packets; ++i) step();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return packets / elapsed.count();
}

void Report(benchmark::State& state, double stack_pps, double bare_pps) {
  state.counters["stack_pps"] = stack_pps;
  state.counters["bare_pps"] = bare_pps;
  state.counters["stack_over_bare"] = stack_pps / bare_pps;  // 1.0 = no cost
}

void BM_ReadThroughStackVsBare(benchmark::State& state) {
  Stack<> stack;
  std::vector<std::uint8_t> buf(65535);
  const double bare = PacketsPerSecond(kReferencePackets, [&] { benchmark::DoNotOptimize(stack.inner->Read(buf)); });
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(stack.device->Read(buf));
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Report(state, static_cast<double>(state.iterations()) / elapsed.count(), bare);
}
BENCHMARK(BM_ReadThroughStackVsBare)->MinTime(1.0);

// Batches of 16, the pump's size; the figures count packets.
void BM_ReadBatchThroughStackVsBare(benchmark::State& state) {
  constexpr std::size_t kBatch = 16;
  Stack<tun::LoopBatchDevice> stack;
  tun::PacketBatch batch;
  const double bare = kBatch * PacketsPerSecond(kReferencePackets / kBatch, [&] {
    benchmark::DoNotOptimize(stack.inner->ReadBatch(batch, kBatch));
  });
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(stack.device->ReadBatch(batch, kBatch));
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Report(state, static_cast<double>(state.iterations() * kBatch) / elapsed.count(), bare);
}
BENCHMARK(BM_ReadBatchThroughStackVsBare)->MinTime(1.0);

void BM_WriteThroughStackVsBare(benchmark::State& state) {
  Stack<> stack;
  // A packet from the tunnel on its way to the system.
  std::vector<std::uint8_t> packet = TCPPacket();
  std::swap_ranges(packet.begin() + 12, packet.begin() + 16, packet.begin() + 16);
  const double bare = PacketsPerSecond(kReferencePackets, [&] { benchmark::DoNotOptimize(stack.inner->Write(packet)); });
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(stack.device->Write(packet));
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Report(state, static_cast<double>(state.iterations()) / elapsed.count(), bare);
}
BENCHMARK(BM_WriteThroughStackVsBare)->MinTime(1.0);

}  // namespace
}  // namespace tamrel::splitrule

BENCHMARK_MAIN();
