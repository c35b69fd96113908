// Goodput of tunnel frames in cells over TCP (batched writes, the TCP
// carrier) and over TLS (shaped, one cell at a time, the TLS carrier) on
// loopback, each as a ratio against the bare stream below it carrying bytes
// in the same run; and the latency one frame sees from an idle connection
// (the flush delay and grid) against a bare TCP write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "testpeers/goodput_bench.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/tcp.h"

namespace tamrel::transport::bench {
namespace {

// An IP packet of a full-size path as a sealed frame: one per cell.
constexpr std::size_t kFrame = 1400;
// Frame bytes in flight. A sender without a window would wait on the full
// queue (512 cells, one flush cycle of about 10 ms) rather than measure the
// carriage: the batched window stays just below it. The one-by-one writer
// needs a small window so that no cell waits long enough to be dropped as
// stale.
constexpr std::size_t kBatchedWindow = 640 * 1024;
constexpr std::size_t kOneByOneWindow = 48 * 1024;

void BM_TCPCellsVsRawTCP(benchmark::State& state) {
  constexpr std::size_t total = 64 << 20;
  CellsVsStream(state, "tcp", {.BatchWrites = true}, kFrame, total, total, kBatchedWindow);
}
BENCHMARK(BM_TCPCellsVsRawTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The TLS carrier as it is set up: shaped, one cell at a time with a pause
// of up to a flush tick between cells. The stream reference carries 64 MB;
// the cells carry 1 MB, which at that pace already takes seconds.
void BM_TLSCellsVsRawTLS(benchmark::State& state) {
  CellsVsStream(state, "tls", {.RecordShape = true}, kFrame, 1 << 20, 64 << 20, kOneByOneWindow);
}
BENCHMARK(BM_TLSCellsVsRawTLS)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Shaped cells over TLS with batched writes: what the cell layer and shaper
// cost over TLS without the pauses between cells.
void BM_TLSBatchedShapedCellsVsRawTLS(benchmark::State& state) {
  constexpr std::size_t total = 64 << 20;
  CellsVsStream(state, "tls", {.BatchWrites = true, .RecordShape = true}, kFrame, total, total, kBatchedWindow);
}
BENCHMARK(BM_TLSBatchedShapedCellsVsRawTLS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One small frame written to a connection that has been idle, until the
// peer reads it; against one cell's worth of bytes over bare TCP.
void BM_IdleFrameLatency(benchmark::State& state) {
  constexpr int samples = 100;
  constexpr auto idle = std::chrono::milliseconds(25);
  auto tcp = StartOrSkip(state, "tcp");
  if (!tcp) return;
  auto raw = tcp->Pair();
  auto cells = tcp->Pair();
  if (!raw || !cells) {
    state.SkipWithError((!raw ? raw.error() : cells.error()).Message().c_str());
    return;
  }
  auto sender = NewCellConnWithOptions(std::move(cells->first), tcp->Cells());
  auto receiver = NewCellConnWithOptions(std::move(cells->second), tcp->Cells());
  std::vector<double> cellUs, rawUs;
  std::vector<std::uint8_t> frame(100, 1), cell(DefaultCellSize, 2), buf(65536);
  for (auto _ : state) {
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(idle);
      auto start = Clock::now();
      if (!sender->WriteTo(frame, {}) || !receiver->ReadFrom(buf)) {
        state.SkipWithError("the cell connection failed");
        return;
      }
      cellUs.push_back(SecondsOf(Clock::now() - start) * 1e6);

      start = Clock::now();
      if (!raw->first->Write(cell) || ReadFull(*raw->second, std::span(buf).first(DefaultCellSize))) {
        state.SkipWithError("the TCP connection failed");
        return;
      }
      rawUs.push_back(SecondsOf(Clock::now() - start) * 1e6);
    }
  }
  std::sort(cellUs.begin(), cellUs.end());
  std::sort(rawUs.begin(), rawUs.end());
  auto at = [](const std::vector<double>& v, double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  state.counters["cell_mean_us"] = std::accumulate(cellUs.begin(), cellUs.end(), 0.0) / cellUs.size();
  state.counters["cell_p50_us"] = at(cellUs, 0.5);
  state.counters["cell_p99_us"] = at(cellUs, 0.99);
  state.counters["cell_max_us"] = cellUs.back();
  state.counters["tcp_mean_us"] = std::accumulate(rawUs.begin(), rawUs.end(), 0.0) / rawUs.size();
  base::IgnoreError(sender->Close(), "the samples are taken; nothing is left in flight");
  base::IgnoreError(receiver->Close(), "the samples are taken; nothing is left in flight");
}
BENCHMARK(BM_IdleFrameLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
