// WebSocket carrier goodput on loopback against plain TCP in the same run:
// frames in cells echoed back (the tunnel's use), and bare stream bytes.
#include <benchmark/benchmark.h>

#include <thread>

#include "testing/ws_listener.h"
#include "transport/bench/ws_quic_cell_echo.h"
#include "transport/ws_dial.h"

namespace tamrel::transport::bench {
namespace {

// Unbatched cells leave with pauses of up to 5 ms between them, so the
// shaped carriers move well under a megabyte per second by design.
constexpr std::size_t kCellVolume = 1 << 20;
constexpr std::size_t kStreamVolume = 256 << 20;

std::pair<std::unique_ptr<StreamConn>, std::unique_ptr<StreamConn>> WSPair(testing::WSListener& listener) {
  base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
  std::jthread accept([&] { server = listener.Accept(); });
  auto client = DialWSWithOptions(listener.Addr().String(), "/", std::chrono::seconds(2)).value();
  accept.join();
  return {std::move(client), std::move(server.value())};
}

void BM_WSCellEchoVsTCP(benchmark::State& state) {
  auto listener = testing::WSListener::Listen(kBenchLoopback).value();
  double ws_seconds = 0;
  double tcp_seconds = 0;
  double tcp_shaped_seconds = 0;
  for (auto _ : state) {
    auto [tc, ts] = TCPPair();
    tcp_seconds += CellEchoSeconds(std::move(tc), std::move(ts), TCPCellOptions(), kCellVolume);
    auto [uc, us] = TCPPair();
    tcp_shaped_seconds += CellEchoSeconds(std::move(uc), std::move(us), ShapedCellOptions(), kCellVolume);
    auto [cc, cs] = WSPair(*listener);
    ws_seconds += CellEchoSeconds(std::move(cc), std::move(cs), ShapedCellOptions(), kCellVolume);
  }
  const std::size_t bytes = kCellVolume * state.iterations();
  state.counters["ws_MBps"] = MBps(bytes, ws_seconds);
  // TCP as its rung uses cells (batched), and with the WS rung's cell options.
  state.counters["tcp_MBps"] = MBps(bytes, tcp_seconds);
  state.counters["tcp_shaped_MBps"] = MBps(bytes, tcp_shaped_seconds);
  state.counters["ws_over_tcp"] = tcp_seconds / ws_seconds;  // 1.0 = as fast as TCP cells
  state.counters["ws_over_tcp_shaped"] = tcp_shaped_seconds / ws_seconds;
}
BENCHMARK(BM_WSCellEchoVsTCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WSStreamVsTCP(benchmark::State& state) {
  auto listener = testing::WSListener::Listen(kBenchLoopback).value();
  auto [tc, ts] = TCPPair();
  auto [wc, ws] = WSPair(*listener);
  double ws_seconds = 0;
  double tcp_seconds = 0;
  for (auto _ : state) {
    tcp_seconds += StreamPushSeconds(*tc, *ts, kStreamVolume);
    ws_seconds += StreamPushSeconds(*wc, *ws, kStreamVolume);
  }
  const std::size_t bytes = kStreamVolume * state.iterations();
  state.counters["ws_MBps"] = MBps(bytes, ws_seconds);
  state.counters["tcp_MBps"] = MBps(bytes, tcp_seconds);
  state.counters["ws_over_tcp"] = tcp_seconds / ws_seconds;
}
BENCHMARK(BM_WSStreamVsTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
