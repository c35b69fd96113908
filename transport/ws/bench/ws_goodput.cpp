// WebSocket carrier goodput on loopback against plain TCP in the same run:
// frames in cells echoed back (the tunnel's use), and bare stream bytes.
#include <benchmark/benchmark.h>

#include "testpeers/goodput_bench.h"

namespace tamrel::transport::bench {
namespace {

// Unbatched cells leave with pauses of up to 5 ms between them, so the
// shaped carriers move well under a megabyte per second by design.
constexpr std::size_t kCellVolume = 1 << 20;
constexpr std::size_t kStreamVolume = 256 << 20;

void BM_WSCellEchoVsTCP(benchmark::State& state) { CellEchoVsTCP(state, "ws", kCellVolume); }
BENCHMARK(BM_WSCellEchoVsTCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WSStreamVsTCP(benchmark::State& state) { StreamVsTCP(state, "ws", kStreamVolume); }
BENCHMARK(BM_WSStreamVsTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
