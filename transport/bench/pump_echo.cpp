// Packets through the whole client data path — memory device, pump, tunnel
// sealing, UDP on loopback, the test server opening and echoing, and back —
// as a ratio against a bare UDP echo loop over the same sockets and sizes,
// measured in the same run. Both keep the same number of packets in flight.
// The device reads one packet at a time, or batches where the benchmark's
// argument asks for them. Packets lost or coming back out of order are
// counted.
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "testpeers/tunnel_server.h"
#include "transport/client.h"
#include "transport/conn/errors.h"
#include "transport/conn/udp.h"
#include "transport/pump.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kPacketSize = 1400;
constexpr int kPackets = 20000;
constexpr int kInFlight = 64;
// A packet not back by then is counted as lost.
constexpr auto kLossTimeout = 500ms;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);

struct Outcome {
  double seconds = 0;
  int echoed = 0;
  int reordered = 0;
};

// Every byte after the first is the packet's number, modulo 256.
tun::Packet MakePacket(int i) {
  tun::Packet p(kPacketSize, static_cast<std::uint8_t>(i));
  p[0] = 0x45;
  return p;
}

// The number of an echoed packet, for the order check.
std::uint8_t Tag(ConstBytes packet) { return packet.size() > 1 ? packet[1] : 0; }

// Keeps kInFlight packets out: send one for every one that comes back.
// receive gives the tag of the packet that came back, none when it was lost.
template <typename Send, typename Receive>
Outcome Windowed(Send send, Receive receive) {
  Outcome out;
  auto start = Steady::now();
  int sent = 0;
  for (; sent < kInFlight && sent < kPackets; ++sent) send(sent);
  int outstanding = sent;
  while (outstanding > 0) {
    std::optional<std::uint8_t> tag = receive();
    if (!tag) break;  // lost: stop counting here
    if (*tag != static_cast<std::uint8_t>(out.echoed)) ++out.reordered;
    ++out.echoed;
    --outstanding;
    if (sent < kPackets) {
      send(sent++);
      ++outstanding;
    }
  }
  out.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return out;
}

Outcome BareUDPEcho() {
  std::shared_ptr<UDPConn> echo = ListenUDP(kLoopback).value();
  std::shared_ptr<UDPConn> conn = ListenUDP(kLoopback).value();
  std::jthread echoer([echo] {
    std::vector<std::uint8_t> buffer(65536);
    while (true) {
      auto read = echo->ReadFrom(buffer);
      if (!read) return;
      base::IgnoreError(echo->WriteTo(ConstBytes(buffer.data(), read->n), read->from),
                        "a lost echo counts as lost");
    }
  });
  const base::AddrPort to = echo->LocalAddr();
  std::vector<std::uint8_t> buffer(65536);
  Outcome out = Windowed(
      [&](int i) { base::IgnoreError(conn->WriteTo(MakePacket(i), to), "a lost packet counts as lost"); },
      [&] {
        base::IgnoreError(conn->SetReadDeadline(Steady::now() + kLossTimeout), "fails only on a closed socket");
        auto read = conn->ReadFrom(buffer);
        return read ? std::optional(Tag(ConstBytes(buffer.data(), read->n))) : std::nullopt;
      });
  base::IgnoreError(echo->Close(), "the run is over");
  base::IgnoreError(conn->Close(), "the run is over");
  return out;
}

Outcome PumpEcho(bool batches) {
  const base::Bytes psk(32, 0x42);
  auto server = testpeers::TunnelServer::Start({.psk = psk}).value();
  std::shared_ptr<UDPConn> server_conn = ListenUDP(kLoopback).value();
  server->Serve(server_conn);
  std::shared_ptr<UDPConn> conn = ListenUDP(kLoopback).value();
  std::shared_ptr<Tunnel> tunnel = NewClient(psk).value().Handshake(conn, server_conn->LocalAddr()).value();

  auto device = tun::NewMemoryDevice({.batchReader = batches});
  Pump pump;
  auto pumping = std::async(std::launch::async, [&] { return pump.PumpWithRecovery(device, tunnel, {}); });
  Outcome out = Windowed([&](int i) { device->Inbound().Push(MakePacket(i)); },
                         [&] {
                           auto packet = device->Outbound().PopFor(kLossTimeout);
                           return packet ? std::optional(Tag(*packet)) : std::nullopt;
                         });
  base::IgnoreError(device->Close(), "the in-memory device closes without fail");
  base::IgnoreError(pumping.get(), "the pump ends with the closed device's error");
  base::IgnoreError(conn->Close(), "the run is over");
  pump.Join();
  server->Stop();
  return out;
}

void BM_PumpEchoVsBareUDP(benchmark::State& state) {
  Outcome pump, bare;
  for (auto _ : state) {
    Outcome p = PumpEcho(state.range(0) != 0);
    Outcome b = BareUDPEcho();
    pump.seconds += p.seconds;
    pump.echoed += p.echoed;
    pump.reordered += p.reordered;
    bare.seconds += b.seconds;
    bare.echoed += b.echoed;
    bare.reordered += b.reordered;
  }
  auto pps = [](const Outcome& o) { return o.seconds > 0 ? o.echoed / o.seconds : 0; };
  auto gbps = [&](const Outcome& o) { return pps(o) * kPacketSize * 8 / 1e9; };
  state.counters["pump_pps"] = pps(pump);
  state.counters["pump_Gbps"] = gbps(pump);
  state.counters["bare_pps"] = pps(bare);
  state.counters["bare_Gbps"] = gbps(bare);
  state.counters["pump_over_bare"] = pps(bare) > 0 ? pps(pump) / pps(bare) : 0;
  state.counters["lost"] = static_cast<double>(2 * kPackets * state.iterations() - pump.echoed - bare.echoed);
  state.counters["reordered"] = static_cast<double>(pump.reordered + bare.reordered);
}
BENCHMARK(BM_PumpEchoVsBareUDP)->ArgName("batches")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tamrel::transport

BENCHMARK_MAIN();
