// Time to a "connected" session on loopback, over UDP (Connect's first rung)
// and over TCP (the TCP rung), against a bare TCP connect plus one key
// handshake over cells in the same run; and the time Connect takes to fall
// back from a blackholed UDP rung to TLS, which the UDP budget dominates.
// Runs in a private network namespace (the TLS rung is fixed at port 443);
// without root only the fallback is skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bridge/connect.h"
#include "bridge/rungs.h"
#include "platform/testsupport/netns.h"
#include "protocol/bench/ratio_report.h"
#include "testpeers/carriers.h"
#include "testpeers/stream_listener.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/tcp.h"
#include "transport/conn/udp.h"

namespace tamrel::bridge {
namespace {

const base::Bytes kPSK(32, 0x5C);
const base::Addr kLoopback = base::Addr::V4(127, 0, 0, 1);
constexpr std::uint16_t kTLSRungPort = 443;

struct Peers {
  std::unique_ptr<testpeers::TunnelServer> server;
  std::string udpAddress;  // the server over UDP
  std::string tcpAddress;  // the server over TCP
  // UDP blackholed here, the server over TLS on 443; empty without the namespace.
  std::string fallbackAddress;
  std::unique_ptr<transport::UDPConn> blackhole;
  std::vector<std::unique_ptr<testpeers::CarrierListener>> listeners;
};
Peers peers;

std::optional<std::string> serveStream(std::uint16_t port, testpeers::StreamListenerOptions options,
                                       const char* carrier) {
  auto listener = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, port), std::move(options));
  if (!listener) return listener.error().Message();
  (*listener)->ServeTunnel(*peers.server, testpeers::Carrier(carrier).cells);
  peers.listeners.push_back(std::move(*listener));
  return std::nullopt;
}

std::optional<std::string> setUp() {
  const std::optional<std::string> noNamespace = platform::testsupport::EnterPrivateNetworkNamespace();
  auto server = testpeers::TunnelServer::Start({.psk = kPSK, .virtualIP = base::Addr::V4(10, 66, 0, 2)});
  if (!server) return server.error().Message();
  peers.server = std::move(*server);
  auto udp = transport::ListenUDP(base::AddrPort(kLoopback, 0));
  if (!udp) return udp.error().Message();
  peers.udpAddress = (*udp)->LocalAddr().String();
  peers.server->Serve(std::shared_ptr<transport::PacketConn>(std::move(*udp)));
  if (auto why = serveStream(0, {}, "tcp")) return why;
  peers.tcpAddress = peers.listeners.back()->Addr().String();
  if (noNamespace) {
    std::printf("fallback skipped: %s\n", noNamespace->c_str());
    return std::nullopt;
  }
  auto tls = testpeers::CarrierServerTLS();
  if (!tls) return tls.error().Message();
  if (auto why = serveStream(kTLSRungPort, {.tls = std::move(*tls)}, "tls")) return why;
  auto hole = transport::ListenUDP(base::AddrPort(kLoopback, 0));
  if (!hole) return hole.error().Message();
  peers.fallbackAddress = (*hole)->LocalAddr().String();
  peers.blackhole = std::move(*hole);
  return std::nullopt;
}

// Before the process's statics go: the peers' threads still use them.
void tearDown() {
  for (auto& listener : peers.listeners) listener->Close();
  peers.server->Stop();
  peers = {};
}

template <typename Open>
void MeasureSessions(benchmark::State& state, Open&& open) {
  for (auto _ : state) {
    base::Result<std::shared_ptr<Bridge>> bridge = open();
    if (!bridge) {
      state.SkipWithError(bridge.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    base::IgnoreError((*bridge)->Stop(), "Stop always succeeds");
    bridge->reset();
    state.ResumeTiming();
  }
}

void BM_ConnectUDP(benchmark::State& state) {
  MeasureSessions(state, [] { return Connect(peers.udpAddress, kPSK); });
}

void BM_ConnectTCP(benchmark::State& state) {
  MeasureSessions(state, [] { return dial(base::Context::Background(), "tcp", peers.tcpAddress, kPSK, {}, false); });
}

void BM_FallbackUDPToTLS(benchmark::State& state) {
  if (peers.fallbackAddress.empty()) {
    state.SkipWithError("needs a private network namespace for port 443");
    return;
  }
  MeasureSessions(state, [] { return Connect(peers.fallbackAddress, kPSK); });
}

// The reference: what every stream rung does at least, a TCP connect and
// the key handshake over cells, with no session around it.
void BM_BareTCPHandshake(benchmark::State& state) {
  for (auto _ : state) {
    auto tcp = transport::DialTCPWithOptions(peers.tcpAddress, tcpDialTimeout);
    if (!tcp) {
      state.SkipWithError(tcp.error().Message().c_str());
      return;
    }
    const base::AddrPort remote = (*tcp)->RemoteAddr();
    std::shared_ptr<transport::PacketConn> cells =
        transport::NewCellConnWithOptions(std::move(*tcp), testpeers::Carrier("tcp").cells);
    auto client = transport::NewClient(kPSK);
    if (!client) {
      state.SkipWithError(client.error().Message().c_str());
      return;
    }
    auto tunnel = client->Handshake(cells, remote);
    if (!tunnel) {
      state.SkipWithError(tunnel.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    base::IgnoreError(cells->Close(), "the measurement is over");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_BareTCPHandshake)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ConnectUDP)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ConnectTCP)->MinTime(0.5)->UseRealTime();
// Each takes the UDP rung's whole 3 s budget.
BENCHMARK(BM_FallbackUDPToTLS)->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tamrel::bridge

int main(int argc, char** argv) {
  if (auto why = tamrel::bridge::setUp()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  // The reporter knows each benchmark by its full run name.
  const std::string bare = "BM_BareTCPHandshake/min_time:0.500/real_time";
  const int status = tamrel::bench::RunWithRatios(
      argc, argv,
      {{"BM_ConnectUDP/min_time:0.500/real_time", bare, "connect over UDP vs bare TCP+handshake"},
       {"BM_ConnectTCP/min_time:0.500/real_time", bare, "connect over TCP vs bare TCP+handshake"}});
  tamrel::bridge::tearDown();
  return status;
}
