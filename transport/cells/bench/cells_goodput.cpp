// Goodput of tunnel frames in cells over TCP (batched writes, the TCP
// carrier) and over TLS (shaped, one cell at a time, the TLS carrier) on
// loopback, each as a ratio against the bare stream below it carrying the
// same bytes in the same run; and the latency one frame sees from an idle
// connection (the flush delay and grid) against a bare TCP write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "testpeers/stream_certs.h"
#include "testpeers/stream_tls.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Streams = std::pair<std::unique_ptr<StreamConn>, std::unique_ptr<StreamConn>>;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);
// An IP packet of a full-size path as a sealed frame: one per cell.
constexpr std::size_t kFrame = 1400;
// Frame bytes in flight. The cell writer never blocks, so a sender without a
// window would run into the queue limit (512 cells, which one flush cycle of
// about 10 ms must not exceed): the batched window stays just below it. The
// one-by-one writer needs a small window so that no cell waits long enough
// to be dropped as stale.
constexpr std::size_t kBatchedWindow = 640 * 1024;
constexpr std::size_t kOneByOneWindow = 48 * 1024;
constexpr std::size_t kStreamChunk = 16384;
constexpr auto kStallLimit = std::chrono::seconds(3);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double mbps(std::size_t bytes, double s) { return s > 0 ? static_cast<double>(bytes) / s / 1e6 : 0; }

Streams tcpPair() {
  auto listener = ListenTCP(kLoopback).value();
  auto client = DialTCPWithOptions(listener->Addr().String(), std::chrono::seconds(2)).value();
  auto server = listener->Accept().value();
  return {std::move(client), std::move(server)};
}

const testpeers::TestCertificates& certificates() {
  static auto certs = testpeers::TestCertificates::Make({"bench.test"}).value();
  return certs;
}

// The TLS carrier's client against a TLS server, handshakes done.
Streams tlsPair() {
  auto [rawClient, rawServer] = tcpPair();
  auto ctx = testpeers::TLSServerContext::Make({certificates().CertFile(), certificates().KeyFile()}).value();
  auto server = ctx->Wrap(std::move(rawServer)).value();
  std::jthread accept([&] { server->Handshake(); });
  auto client = NewBrowserLikeTLSClient(std::move(rawClient), "bench.test").value();
  client->Handshake();
  accept.join();
  return {std::move(client), std::move(server)};
}

// Seconds to push total bytes one way over a bare stream.
double streamSeconds(StreamConn& from, StreamConn& to, std::size_t total) {
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(65536);
    for (std::size_t got = 0; got < total;) {
      auto n = to.Read(buf);
      if (!n) return;
      got += *n;
    }
  });
  const std::vector<std::uint8_t> chunk(kStreamChunk, 0xa5);
  auto start = Clock::now();
  for (std::size_t off = 0; off < total; off += kStreamChunk) {
    if (!from.Write(chunk)) break;
  }
  reader.join();
  return seconds(Clock::now() - start);
}

// Seconds to carry total bytes of frames one way in cells, with at most
// window bytes sent and not yet received; 0 when frames went missing.
double cellSeconds(Streams streams, CellOptions options, std::size_t total, std::size_t window) {
  auto sender = NewCellConnWithOptions(std::move(streams.first), options);
  auto receiver = NewCellConnWithOptions(std::move(streams.second), options);
  std::atomic<std::size_t> received{0};
  std::atomic<bool> stalled{false};
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(65536);
    while (received.load() < total) {
      receiver->SetReadDeadline(Clock::now() + kStallLimit);
      auto got = receiver->ReadFrom(buf);
      if (!got) {
        stalled = true;
        return;
      }
      std::size_t bytes = got->n;
      auto more = receiver->DrainFrames(31);
      for (const auto& frame : more) bytes += frame.size();
      receiver->RecycleFrames(more);
      received += bytes;
    }
  });
  const std::vector<std::uint8_t> frame(kFrame, 0x5a);
  auto start = Clock::now();
  for (std::size_t sent = 0; sent < total && !stalled.load(); sent += kFrame) {
    while (sent - std::min(sent, received.load()) > window && !stalled.load()) std::this_thread::yield();
    if (!sender->WriteTo(frame, {})) break;
  }
  reader.join();
  double s = seconds(Clock::now() - start);
  sender->Close();
  receiver->Close();
  return stalled.load() ? 0 : s;
}

void report(benchmark::State& state, std::size_t cellBytes, double cellS, std::size_t refBytes, double refS) {
  state.counters["cells_MBps"] = mbps(cellBytes, cellS);
  state.counters["stream_MBps"] = mbps(refBytes, refS);
  state.counters["cells_over_stream"] = refS > 0 && cellS > 0 ? mbps(cellBytes, cellS) / mbps(refBytes, refS) : 0;
}

void BM_TCPCellsVsRawTCP(benchmark::State& state) {
  constexpr std::size_t total = 64 << 20;
  double cellS = 0, refS = 0;
  for (auto _ : state) {
    auto raw = tcpPair();
    refS += streamSeconds(*raw.first, *raw.second, total);
    cellS += cellSeconds(tcpPair(), {.BatchWrites = true}, total, kBatchedWindow);
  }
  report(state, total * state.iterations(), cellS, total * state.iterations(), refS);
}
BENCHMARK(BM_TCPCellsVsRawTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The TLS carrier as it is set up: shaped, one cell at a time with a pause
// of up to a flush tick between cells. The stream reference carries 64 MB;
// the cells carry 1 MB, which at that pace already takes seconds.
void BM_TLSCellsVsRawTLS(benchmark::State& state) {
  constexpr std::size_t cellTotal = 1 << 20;
  constexpr std::size_t refTotal = 64 << 20;
  double cellS = 0, refS = 0;
  for (auto _ : state) {
    auto raw = tlsPair();
    refS += streamSeconds(*raw.first, *raw.second, refTotal);
    cellS += cellSeconds(tlsPair(), {.RecordShape = true}, cellTotal, kOneByOneWindow);
  }
  report(state, cellTotal * state.iterations(), cellS, refTotal * state.iterations(), refS);
}
BENCHMARK(BM_TLSCellsVsRawTLS)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Shaped cells over TLS with batched writes: what the cell layer and shaper
// cost over TLS without the pauses between cells.
void BM_TLSBatchedShapedCellsVsRawTLS(benchmark::State& state) {
  constexpr std::size_t total = 64 << 20;
  double cellS = 0, refS = 0;
  for (auto _ : state) {
    auto raw = tlsPair();
    refS += streamSeconds(*raw.first, *raw.second, total);
    cellS += cellSeconds(tlsPair(), {.BatchWrites = true, .RecordShape = true}, total, kBatchedWindow);
  }
  report(state, total * state.iterations(), cellS, total * state.iterations(), refS);
}
BENCHMARK(BM_TLSBatchedShapedCellsVsRawTLS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One small frame written to a connection that has been idle, until the
// peer reads it; against one cell's worth of bytes over bare TCP.
void BM_IdleFrameLatency(benchmark::State& state) {
  constexpr int samples = 100;
  constexpr auto idle = std::chrono::milliseconds(25);
  auto [rawA, rawB] = tcpPair();
  auto [cellA, cellB] = tcpPair();
  auto sender = NewCellConnWithOptions(std::move(cellA), {.BatchWrites = true});
  auto receiver = NewCellConnWithOptions(std::move(cellB), {.BatchWrites = true});
  std::vector<double> cellUs, rawUs;
  std::vector<std::uint8_t> frame(100, 1), cell(DefaultCellSize, 2), buf(65536);
  for (auto _ : state) {
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(idle);
      auto start = Clock::now();
      sender->WriteTo(frame, {});
      receiver->ReadFrom(buf);
      cellUs.push_back(seconds(Clock::now() - start) * 1e6);

      start = Clock::now();
      rawA->Write(cell);
      ReadFull(*rawB, std::span(buf).first(DefaultCellSize));
      rawUs.push_back(seconds(Clock::now() - start) * 1e6);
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
  sender->Close();
  receiver->Close();
}
BENCHMARK(BM_IdleFrameLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
