// Goodput of a carrier as the tunnel uses it: frames in cells over the
// carrier's stream, echoed by a cell connection at the far end, with a fixed
// number of frames in flight; and of the bare stream, bytes pushed one way.
// Shared by the WebSocket and QUIC benchmarks, which run the same comparison
// against plain TCP measured the same way in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testpeers/stream_listener.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"

namespace tamrel::transport::bench {

inline const base::AddrPort kBenchLoopback(base::Addr::V4(127, 0, 0, 1), 0);
// A full-size IP packet's frame, and as many in flight as unbatched cells
// (paced up to 5 ms apart) can carry before the cell layer drops those
// queued longer than 200 ms.
inline constexpr std::size_t kBenchFrame = 1200;
inline constexpr int kBenchWindow = 32;
// A frame not echoed by then counts as lost and ends the run.
inline constexpr std::chrono::seconds kEchoTimeout{2};
inline constexpr std::size_t kStreamChunk = 16384;

// Seconds to send total bytes of frames over client and read their echoes;
// 0 when an echo went missing.
inline double CellEchoSeconds(std::unique_ptr<StreamConn> client_stream, std::unique_ptr<StreamConn> server_stream,
                              CellOptions options, std::size_t total) {
  auto client = NewCellConnWithOptions(std::move(client_stream), options);
  std::shared_ptr<CellConn> server = NewCellConnWithOptions(std::move(server_stream), options);
  std::jthread echo([server] {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      auto got = server->ReadFrom(buf);
      if (!got || !server->WriteTo(ConstBytes(buf.data(), got->n), got->from)) return;
    }
  });
  const std::vector<std::uint8_t> frame(kBenchFrame, 0x5a);
  std::vector<std::uint8_t> buf(65536);
  const std::size_t frames = total / kBenchFrame;
  std::size_t sent = 0;
  std::size_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  for (; sent < frames && sent < static_cast<std::size_t>(kBenchWindow); ++sent) client->WriteTo(frame, {});
  while (received < frames) {
    client->SetReadDeadline(std::chrono::steady_clock::now() + kEchoTimeout);
    if (!client->ReadFrom(buf)) break;
    ++received;
    if (sent < frames) {
      client->WriteTo(frame, {});
      ++sent;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  client->Close();
  server->Close();
  return received == frames ? seconds : 0;
}

// Seconds to push total bytes from client to server over a bare stream.
inline double StreamPushSeconds(StreamConn& client, StreamConn& server, std::size_t total) {
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(65536);
    std::size_t got = 0;
    while (got < total) {
      auto n = server.Read(buf);
      if (!n) return;
      got += *n;
    }
  });
  const std::vector<std::uint8_t> chunk(kStreamChunk, 0xa5);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t off = 0; off < total; off += kStreamChunk) {
    if (!client.Write(chunk)) break;
  }
  reader.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connected client stream and the server's end of it.
using StreamPair = std::pair<std::unique_ptr<StreamConn>, std::unique_ptr<StreamConn>>;

// A TCP stream pair on loopback: the reference carrier.
inline StreamPair TCPPair() {
  auto listener = ListenTCP(kBenchLoopback).value();
  auto client = DialTCPWithOptions(listener->Addr().String(), std::chrono::seconds(2)).value();
  auto server = listener->Accept().value();
  return {std::move(client), std::move(server)};
}

inline CellOptions TCPCellOptions() { return {.BatchWrites = true, .RecordShape = false}; }
inline CellOptions ShapedCellOptions() { return {.BatchWrites = false, .RecordShape = true}; }

inline double MBps(std::size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// Frames in cells echoed over the carrier (shaped cells) against TCP with
// the cells TCP uses as its rung (batched) and with the carrier's cell
// options; counters are named after the carrier ("ws", "quic").
inline void CellEchoVsTCP(benchmark::State& state, const std::string& carrier, std::size_t volume,
                          const std::function<StreamPair()>& carrier_pair) {
  double carrierSeconds = 0;
  double tcpSeconds = 0;
  double tcpShapedSeconds = 0;
  for (auto _ : state) {
    auto [tc, ts] = TCPPair();
    tcpSeconds += CellEchoSeconds(std::move(tc), std::move(ts), TCPCellOptions(), volume);
    auto [uc, us] = TCPPair();
    tcpShapedSeconds += CellEchoSeconds(std::move(uc), std::move(us), ShapedCellOptions(), volume);
    auto [cc, cs] = carrier_pair();
    carrierSeconds += CellEchoSeconds(std::move(cc), std::move(cs), ShapedCellOptions(), volume);
  }
  const std::size_t bytes = volume * state.iterations();
  state.counters[carrier + "_MBps"] = MBps(bytes, carrierSeconds);
  state.counters["tcp_MBps"] = MBps(bytes, tcpSeconds);
  state.counters["tcp_shaped_MBps"] = MBps(bytes, tcpShapedSeconds);
  state.counters[carrier + "_over_tcp"] = tcpSeconds / carrierSeconds;  // 1.0 = as fast as TCP cells
  state.counters[carrier + "_over_tcp_shaped"] = tcpShapedSeconds / carrierSeconds;
}

// Bare stream bytes pushed one way over the carrier against TCP, each over
// one connection kept for the whole run.
inline void StreamVsTCP(benchmark::State& state, const std::string& carrier, std::size_t volume,
                        const std::function<StreamPair()>& carrier_pair) {
  auto [tc, ts] = TCPPair();
  auto [cc, cs] = carrier_pair();
  double carrierSeconds = 0;
  double tcpSeconds = 0;
  for (auto _ : state) {
    tcpSeconds += StreamPushSeconds(*tc, *ts, volume);
    carrierSeconds += StreamPushSeconds(*cc, *cs, volume);
  }
  const std::size_t bytes = volume * state.iterations();
  state.counters[carrier + "_MBps"] = MBps(bytes, carrierSeconds);
  state.counters["tcp_MBps"] = MBps(bytes, tcpSeconds);
  state.counters[carrier + "_over_tcp"] = tcpSeconds / carrierSeconds;
}

}  // namespace tamrel::transport::bench
