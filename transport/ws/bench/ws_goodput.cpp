// WebSocket carrier goodput on loopback against plain TCP in the same run:
// frames in cells echoed back (the tunnel's use), and bare stream bytes.
#include <benchmark/benchmark.h>

#include <thread>

#include "testpeers/ws_listener.h"
#include "testpeers/goodput_bench.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::transport::bench {
namespace {

// Unbatched cells leave with pauses of up to 5 ms between them, so the
// shaped carriers move well under a megabyte per second by design.
constexpr std::size_t kCellVolume = 1 << 20;
constexpr std::size_t kStreamVolume = 256 << 20;

StreamPair WSPair(testpeers::WSListener& listener) {
  base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
  std::jthread accept([&] { server = listener.Accept(); });
  auto client = DialWSWithOptions(listener.Addr().String(), "/", std::chrono::seconds(2)).value();
  accept.join();
  return {std::move(client), std::move(server.value())};
}

void BM_WSCellEchoVsTCP(benchmark::State& state) {
  auto listener = testpeers::WSListener::Listen(kBenchLoopback).value();
  CellEchoVsTCP(state, "ws", kCellVolume, [&] { return WSPair(*listener); });
}
BENCHMARK(BM_WSCellEchoVsTCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WSStreamVsTCP(benchmark::State& state) {
  auto listener = testpeers::WSListener::Listen(kBenchLoopback).value();
  StreamVsTCP(state, "ws", kStreamVolume, [&] { return WSPair(*listener); });
}
BENCHMARK(BM_WSStreamVsTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
