// Time from the loss of a session's TLS carrier to traffic flowing again
// over TCP, where the ladder's plan redials once the TLS port refuses,
// against opening a new session over TCP in the same run: what the owner
// would pay at least if the session could not move. Runs in a private
// network namespace (the TLS rung is fixed at port 443).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/connect.h"
#include "bridge/redial_plan.h"
#include "bridge/rungs.h"
#include "platform/testsupport/netns.h"
#include "protocol/bench/ratio_report.h"
#include "testpeers/carriers.h"
#include "testpeers/stream_listener.h"
#include "testpeers/tunnel_server.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::bridge {
namespace {

using namespace std::chrono_literals;

const base::Bytes kPSK(32, 0x5C);
const base::Addr kLoopback = base::Addr::V4(127, 0, 0, 1);
constexpr std::uint16_t kTLSRungPort = 443;

struct Peers {
  std::unique_ptr<testpeers::TunnelServer> server;
  std::unique_ptr<testpeers::CarrierListener> tcp;
  std::string address;  // the server's TCP listener; the TLS rung on 443 of its host
};
Peers peers;

std::optional<std::string> setUp() {
  if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) return why;
  auto server = testpeers::TunnelServer::Start({.psk = kPSK, .virtualIP = base::Addr::V4(10, 66, 0, 2)});
  if (!server) return server.error().Message();
  peers.server = std::move(*server);
  auto tcp = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, 0), {});
  if (!tcp) return tcp.error().Message();
  (*tcp)->ServeTunnel(*peers.server, testpeers::Carrier("tcp").cells);
  peers.address = (*tcp)->Addr().String();
  peers.tcp = std::move(*tcp);
  return std::nullopt;
}

void tearDown() {
  peers.tcp->Close();
  peers.server->Stop();
  peers = {};
}

// Sends a packet marked with mark until its echo comes back through the
// device; echoes of earlier marks still on their way are passed over.
bool flowing(tun::MemoryDevice& device, std::uint8_t mark) {
  const tun::Packet packet = {0x45, 0x00, 0x00, 0x14, mark};
  for (int tries = 0; tries < 10000; ++tries) {
    if (!device.Inbound().Push(packet)) return false;
    for (auto back = device.Outbound().PopFor(1ms); back; back = device.Outbound().PopFor(0ns)) {
      if (*back == packet) return true;
    }
  }
  return false;
}

constexpr std::uint8_t kBeforeLoss = 1;
constexpr std::uint8_t kAfterLoss = 2;

// A running session on TLS with the ladder's plan, as Connect leaves it after
// its TLS rung, and the server's ends of its TLS connections.
struct TLSSession {
  std::unique_ptr<testpeers::CarrierListener> listener;
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::shared_ptr<transport::PacketConn>>> served =
      std::make_shared<std::vector<std::shared_ptr<transport::PacketConn>>>();
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<tun::MemoryDevice> device = tun::NewMemoryDevice();
};

std::optional<std::string> openTLSSession(TLSSession& s) {
  auto tls = testpeers::CarrierServerTLS();
  if (!tls) return tls.error().Message();
  auto listener = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, kTLSRungPort), {.tls = std::move(*tls)});
  if (!listener) return listener.error().Message();
  (*listener)->ServeTunnel(*peers.server, testpeers::Carrier("tls").cells,
                           [mu = s.mu, served = s.served](std::shared_ptr<transport::CellConn> conn) {
                             std::lock_guard lock(*mu);
                             served->push_back(conn);
                             return std::shared_ptr<transport::PacketConn>(conn);
                           });
  s.listener = std::move(*listener);
  auto bridge = dialTLS(base::Context::Background(), peers.address, kPSK, kTLSRungPort, {}, false);
  if (!bridge) return bridge.error().Message();
  s.bridge = std::move(*bridge);
  s.bridge->setRedialTransport(ladderRedialPlan(peers.address, "tls", connectOptions{}));
  if (base::Error err = s.bridge->Attach(s.device)) return err.Message();
  if (!flowing(*s.device, kBeforeLoss)) return "no traffic over TLS";
  return std::nullopt;
}

void BM_CarrierLossToTrafficTLSToTCP(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TLSSession s;
    if (auto why = openTLSSession(s)) {
      state.SkipWithError(why->c_str());
      return;
    }
    s.listener->Close();
    state.ResumeTiming();
    {
      std::lock_guard lock(*s.mu);
      for (auto& conn : *s.served) base::IgnoreError(conn->Close(), "the carrier loss being measured");
    }
    const bool again = flowing(*s.device, kAfterLoss);
    state.PauseTiming();
    if (!again || s.bridge->Stats().Transport != "tcp") {
      state.SkipWithError("traffic did not flow again over TCP");
      return;
    }
    base::IgnoreError(s.bridge->Stop(), "Stop always succeeds");
    state.ResumeTiming();
  }
}

// The reference: a new session over TCP until traffic flows on it.
void BM_NewTCPSessionToTraffic(benchmark::State& state) {
  for (auto _ : state) {
    auto bridge = dial(base::Context::Background(), "tcp", peers.address, kPSK, {}, false);
    auto device = tun::NewMemoryDevice();
    if (!bridge || (*bridge)->Attach(device) || !flowing(*device, kBeforeLoss)) {
      state.SkipWithError("no new session over TCP");
      return;
    }
    state.PauseTiming();
    base::IgnoreError((*bridge)->Stop(), "Stop always succeeds");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_NewTCPSessionToTraffic)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CarrierLossToTrafficTLSToTCP)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tamrel::bridge

int main(int argc, char** argv) {
  if (auto why = tamrel::bridge::setUp()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  const int status = tamrel::bench::RunWithRatios(
      argc, argv,
      {{"BM_CarrierLossToTrafficTLSToTCP/iterations:20/real_time", "BM_NewTCPSessionToTraffic/iterations:20/real_time",
        "redial TLS->TCP vs a new TCP session"}});
  tamrel::bridge::tearDown();
  return status;
}
