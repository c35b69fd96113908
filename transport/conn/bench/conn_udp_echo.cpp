// Cost of the connection layer on the datagram path: round trips of 1400-byte
// packets over loopback through UDPConn (deadline checks, per-direction lock,
// poll with wake-up) against the same echo with bare non-blocking sockets.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "transport/conn/udp.h"

namespace tamrel::transport {
namespace {

constexpr std::size_t kPacket = 1400;
constexpr int kReferenceRounds = 20000;
const base::AddrPort kLoopback4(base::Addr::V4(127, 0, 0, 1), 0);

struct BareSocket {
  int fd;
  sockaddr_in addr{};
  BareSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  }
  ~BareSocket() { ::close(fd); }
  // Blocks like the layer does: try, then poll.
  ssize_t Recv(std::uint8_t* buf, std::size_t len, sockaddr_in* from) {
    for (;;) {
      socklen_t from_len = sizeof *from;
      ssize_t n = ::recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(from), &from_len);
      if (n >= 0) return n;
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, 1000);
    }
  }
};

double BareRoundTripNanos() {
  BareSocket client, server;
  std::jthread echo([&](std::stop_token stop) {
    std::uint8_t buf[2048];
    sockaddr_in from{};
    while (!stop.stop_requested()) {
      ssize_t n = server.Recv(buf, sizeof buf, &from);
      ::sendto(server.fd, buf, n, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  });
  std::vector<std::uint8_t> packet(kPacket, 0x42);
  std::uint8_t buf[2048];
  sockaddr_in from{};
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReferenceRounds; ++i) {
    ::sendto(client.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server.addr), sizeof server.addr);
    client.Recv(buf, sizeof buf, &from);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  echo.request_stop();
  ::sendto(client.fd, packet.data(), 1, 0, reinterpret_cast<sockaddr*>(&server.addr), sizeof server.addr);
  return std::chrono::duration<double, std::nano>(elapsed).count() / kReferenceRounds;
}

void BM_UDPConnEchoVsBare(benchmark::State& state) {
  double bare_ns = BareRoundTripNanos();
  auto client = ListenUDPWithOptions({}).value();
  auto server = ListenUDP(kLoopback4).value();
  std::jthread echo([&](std::stop_token stop) {
    std::uint8_t buf[2048];
    while (!stop.stop_requested()) {
      auto got = server->ReadFrom(buf);
      if (!got) return;
      base::IgnoreError(server->WriteTo(std::span(buf, got->n), got->from),
                        "loopback echoes are not lost; one that were would stall the run, not skew it");
    }
  });
  std::vector<std::uint8_t> packet(kPacket, 0x42);
  std::uint8_t buf[2048];
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (auto sent = client->WriteTo(packet, server->LocalAddr()); !sent) {
      state.SkipWithError(sent.error().Message().c_str());
      break;
    }
    auto got = client->ReadFrom(buf);
    benchmark::DoNotOptimize(got);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  double conn_ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
  echo.request_stop();
  base::IgnoreError(server->Close(), "closing only ends the echo thread");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket * 2));
  state.counters["conn_rtt_ns"] = conn_ns;
  state.counters["bare_rtt_ns"] = bare_ns;
  state.counters["bare_over_conn"] = bare_ns / conn_ns;  // 1.0 = no overhead
}
BENCHMARK(BM_UDPConnEchoVsBare)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace tamrel::transport

BENCHMARK_MAIN();
