// QUIC carrier goodput on loopback against plain TCP in the same run (frames
// in cells echoed back, and bare stream bytes), and the QUIC dial time
// against a TCP connect.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "testpeers/carriers.h"
#include "testpeers/goodput_bench.h"
#include "transport/conn/tcp.h"

namespace tamrel::transport::bench {
namespace {

// Unbatched cells leave with pauses of up to 5 ms between them, so the
// shaped carriers move well under a megabyte per second by design.
constexpr std::size_t kCellVolume = 1 << 20;
constexpr std::size_t kStreamVolume = 128 << 20;
constexpr int kDialRounds = 50;

void BM_QUICCellEchoVsTCP(benchmark::State& state) { CellEchoVsTCP(state, "quic", kCellVolume); }
BENCHMARK(BM_QUICCellEchoVsTCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_QUICStreamVsTCP(benchmark::State& state) { StreamVsTCP(state, "quic", kStreamVolume); }
BENCHMARK(BM_QUICStreamVsTCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Seconds the carrier's dial of the listener took; none when it failed.
std::optional<double> DialSeconds(const testpeers::CarrierSetup& carrier, const base::AddrPort& listener,
                                  std::string& why) {
  const auto start = Clock::now();
  auto conn = carrier.dial(listener);
  const double seconds = SecondsOf(Clock::now() - start);
  if (!conn) {
    why = conn.error().Message();
    return std::nullopt;
  }
  return seconds;
}

void BM_QUICDialVsTCPConnect(benchmark::State& state) {
  const auto& quic = testpeers::Carrier("quic");
  const auto& tcp = testpeers::Carrier("tcp");
  auto quicListener = quic.listen();
  auto tcpListener = ListenTCP(testpeers::carrierLoopback);
  if (!quicListener || !tcpListener) {
    state.SkipWithError((!quicListener ? quicListener.error() : tcpListener.error()).Message().c_str());
    return;
  }
  // Connections are taken off the backlog as they come, and dropped.
  std::jthread tcpAccept([&] {
    while ((*tcpListener)->Accept()) {
    }
  });
  struct CloseListener {
    TCPListener& listener;
    ~CloseListener() { base::IgnoreError(listener.Close(), "ends the accepting thread; the dials are measured"); }
  } closeListener{**tcpListener};
  double quicSeconds = 0;
  double tcpSeconds = 0;
  std::string why;
  for (auto _ : state) {
    for (int i = 0; i < kDialRounds; ++i) {
      auto tcpTook = DialSeconds(tcp, (*tcpListener)->Addr(), why);
      auto quicTook = tcpTook ? DialSeconds(quic, (*quicListener)->Addr(), why) : std::nullopt;
      if (!quicTook) {
        state.SkipWithError(why.c_str());
        return;
      }
      tcpSeconds += *tcpTook;
      quicSeconds += *quicTook;
    }
  }
  const double rounds = static_cast<double>(kDialRounds * state.iterations());
  state.counters["quic_dial_us"] = quicSeconds / rounds * 1e6;
  state.counters["tcp_connect_us"] = tcpSeconds / rounds * 1e6;
  state.counters["quic_over_tcp"] = quicSeconds / tcpSeconds;  // how many TCP connects one QUIC dial costs
}
BENCHMARK(BM_QUICDialVsTCPConnect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport::bench

BENCHMARK_MAIN();
