// QUIC carrier goodput on loopback against plain TCP in the same run (frames
// in cells echoed back, and bare stream bytes), and the QUIC dial time
// against a TCP connect.
#include <benchmark/benchmark.h>

#include <thread>

#include "testpeers/quic_listener.h"
#include "testpeers/goodput_bench.h"
#include "transport/quic/quic_conn.h"

namespace tamrel::transport::bench {
namespace {

// Unbatched cells leave with pauses of up to 5 ms between them, so the
// shaped carriers move well under a megabyte per second by design.
constexpr std::size_t kCellVolume = 1 << 20;
constexpr std::size_t kStreamVolume = 128 << 20;
constexpr int kDialRounds = 50;

std::string QUICAddress(const testpeers::QuicListener& listener) {
  return fmt::format("127.0.0.1:{}", listener.Addr().Port());
}

StreamPair QUICPair(testpeers::QuicListener& listener) {
  auto client = DialQUICWithOptions(QUICAddress(listener), "bench.test", std::chrono::seconds(3)).value();
  // The server learns of the stream with its first byte.
  const std::uint8_t hello = 0;
  client->Write({&hello, 1}).value();
  auto server = listener.Accept().value();
  std::uint8_t got;
  ReadFull(*server, {&got, 1});
  return {std::move(client), std::move(server)};
}

void BM_QUICCellEchoVsTCP(benchmark::State& state) {
  auto listener = testpeers::QuicListener::Listen(kBenchLoopback).value();
  CellEchoVsTCP(state, "quic", kCellVolume, [&] { return QUICPair(*listener); });
}
BENCHMARK(BM_QUICCellEchoVsTCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_QUICStreamVsTCP(benchmark::State& state) {
  auto listener = testpeers::QuicListener::Listen(kBenchLoopback).value();
  StreamVsTCP(state, "quic", kStreamVolume, [&] { return QUICPair(*listener); });
}
BENCHMARK(BM_QUICStreamVsTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_QUICDialVsTCPConnect(benchmark::State& state) {
  auto listener = testpeers::QuicListener::Listen(kBenchLoopback).value();
  auto tcp_listener = ListenTCP(kBenchLoopback).value();
  std::jthread tcp_accept([&] {
    while (tcp_listener->Accept()) {
    }
  });
  struct CloseListener {
    TCPListener& listener;
    ~CloseListener() { listener.Close(); }
  } close_listener{*tcp_listener};
  double quic_seconds = 0;
  double tcpSeconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDialRounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto tcp = DialTCPWithOptions(tcp_listener->Addr().String(), std::chrono::seconds(2));
      tcpSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      start = std::chrono::steady_clock::now();
      auto quic = DialQUICWithOptions(QUICAddress(*listener), "bench.test", std::chrono::seconds(3));
      quic_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!tcp || !quic) {
        std::string why = (!tcp ? tcp.error() : quic.error()).Message();
        state.SkipWithError(why.c_str());
        return;
      }
    }
  }
  const double rounds = static_cast<double>(kDialRounds * state.iterations());
  state.counters["quic_dial_us"] = quic_seconds / rounds * 1e6;
  state.counters["tcp_connect_us"] = tcpSeconds / rounds * 1e6;
  state.counters["quic_over_tcp"] = quic_seconds / tcpSeconds;  // how many TCP connects one QUIC dial costs
}
BENCHMARK(BM_QUICDialVsTCPConnect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
