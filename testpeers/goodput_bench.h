// Goodput of the carriers on loopback, each against a reference carried the
// same way in the same run: frames in cells one way or echoed back (the
// tunnel's use), and bare stream bytes pushed one way. A benchmark file names
// its carriers and volumes; connecting pairs, measuring and reporting are
// shared here.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testpeers/carrier_listener.h"
#include "testpeers/carriers.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"

namespace tamrel::transport::bench {

using Clock = std::chrono::steady_clock;

// A frame not received by then counts as lost and ends the run.
inline constexpr std::chrono::seconds kFrameTimeout{3};
inline constexpr std::size_t kStreamChunk = 16384;
inline constexpr std::size_t kReadBuffer = 65536;
// The echo comparison's frames: a full-size IP packet's, and as many in
// flight as unbatched cells (paced up to 5 ms apart) can carry before the
// cell layer drops those queued longer than 200 ms.
inline constexpr std::size_t kEchoFrame = 1200;
inline constexpr std::size_t kEchoWindow = 32;

inline double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double MBps(double bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// A connected client stream and the server's end of it.
using StreamPair = std::pair<std::unique_ptr<StreamConn>, std::unique_ptr<StreamConn>>;

// A carrier with its test listener up, making pairs over it.
class BenchCarrier {
 public:
  static base::Result<BenchCarrier> Start(std::string_view name) {
    const testpeers::CarrierSetup& setup = testpeers::Carrier(name);
    auto listener = setup.listen();
    if (!listener) return base::Fail(listener.error());
    return BenchCarrier(setup, std::move(*listener));
  }

  CellOptions Cells() const { return setup_->cells; }

  // The client's dial and the server's end of it. One byte crosses first:
  // a QUIC server learns of the stream only with its first byte.
  base::Result<StreamPair> Pair() const {
    base::Result<std::unique_ptr<StreamConn>> server = base::Fail(ErrClosed);
    std::jthread accept([&] { server = listener_->Accept(Clock::now() + testpeers::carrierDialTimeout); });
    auto client = setup_->dial(listener_->Addr());
    if (!client) return base::Fail(client.error());
    const std::uint8_t first = 0;
    if (auto sent = (*client)->Write({&first, 1}); !sent) return base::Fail(sent.error());
    accept.join();
    if (!server) return base::Fail(server.error());
    std::uint8_t got;
    if (base::Error err = ReadFull(**server, {&got, 1})) return base::Fail(err);
    return StreamPair{std::move(*client), std::move(*server)};
  }

 private:
  BenchCarrier(const testpeers::CarrierSetup& setup, std::unique_ptr<testpeers::CarrierListener> listener)
      : setup_(&setup), listener_(std::move(listener)) {}

  const testpeers::CarrierSetup* setup_;
  std::shared_ptr<testpeers::CarrierListener> listener_;
};

// Seconds to push total bytes from client to server over a bare stream;
// none when the stream failed.
inline std::optional<double> StreamPushSeconds(StreamConn& client, StreamConn& server, std::size_t total) {
  std::atomic<bool> failed{false};
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(kReadBuffer);
    for (std::size_t got = 0; got < total;) {
      auto n = server.Read(buf);
      if (!n) {
        failed = true;
        return;
      }
      got += *n;
    }
  });
  const std::vector<std::uint8_t> chunk(kStreamChunk, 0xa5);
  const auto start = Clock::now();
  for (std::size_t off = 0; off < total && !failed; off += kStreamChunk) {
    if (!client.Write(chunk)) {
      failed = true;
      base::IgnoreError(server.Close(), "wakes the reader of a run that has failed already");
    }
  }
  reader.join();
  if (failed) return std::nullopt;
  return SecondsOf(Clock::now() - start);
}

// Seconds to carry total bytes of frames one way in cells, with at most
// window bytes sent and not yet received; none when frames went missing.
inline std::optional<double> CellOneWaySeconds(StreamPair streams, CellOptions options, std::size_t frame_size,
                                               std::size_t total, std::size_t window) {
  auto sender = NewCellConnWithOptions(std::move(streams.first), options);
  auto receiver = NewCellConnWithOptions(std::move(streams.second), options);
  std::atomic<std::size_t> received{0};
  std::atomic<bool> failed{false};
  std::jthread reader([&] {
    std::vector<std::uint8_t> buf(kReadBuffer);
    while (received.load() < total) {
      base::Result<PacketRead> got = base::Fail(ErrClosed);
      if (!receiver->SetReadDeadline(Clock::now() + kFrameTimeout)) got = receiver->ReadFrom(buf);
      if (!got) {
        failed = true;
        return;
      }
      std::size_t bytes = got->n;
      auto more = receiver->DrainFrames(31);
      for (const auto& frame : more) bytes += frame.size();
      receiver->RecycleFrames(more);
      received += bytes;
    }
  });
  const std::vector<std::uint8_t> frame(frame_size, 0x5a);
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < total && !failed; sent += frame_size) {
    while (sent - std::min(sent, received.load()) > window && !failed) std::this_thread::yield();
    if (!sender->WriteTo(frame, {})) failed = true;
  }
  reader.join();
  const double seconds = SecondsOf(Clock::now() - start);
  base::IgnoreError(sender->Close(), "the run is measured; what is left in flight does not count");
  base::IgnoreError(receiver->Close(), "the run is measured; what is left in flight does not count");
  if (failed) return std::nullopt;
  return seconds;
}

// Seconds to send total bytes of frames and read their echoes, window frames
// in flight; none when an echo went missing.
inline std::optional<double> CellEchoSeconds(StreamPair streams, CellOptions options, std::size_t frame_size,
                                             std::size_t total, std::size_t window) {
  auto client = NewCellConnWithOptions(std::move(streams.first), options);
  std::shared_ptr<CellConn> server = NewCellConnWithOptions(std::move(streams.second), options);
  std::jthread echo([server] {
    std::vector<std::uint8_t> buf(kReadBuffer);
    for (;;) {
      auto got = server->ReadFrom(buf);
      if (!got || !server->WriteTo(ConstBytes(buf.data(), got->n), got->from)) return;
    }
  });
  const std::vector<std::uint8_t> frame(frame_size, 0x5a);
  std::vector<std::uint8_t> buf(kReadBuffer);
  const std::size_t frames = total / frame_size;
  std::size_t sent = 0;
  std::size_t received = 0;
  bool failed = false;
  const auto start = Clock::now();
  for (; sent < frames && sent < window && !failed; ++sent) failed = !client->WriteTo(frame, {});
  while (received < frames && !failed) {
    if (client->SetReadDeadline(Clock::now() + kFrameTimeout) || !client->ReadFrom(buf)) {
      failed = true;
      break;
    }
    ++received;
    if (sent < frames) {
      failed = !client->WriteTo(frame, {});
      ++sent;
    }
  }
  const double seconds = SecondsOf(Clock::now() - start);
  base::IgnoreError(client->Close(), "the run is measured; what is left in flight does not count");
  base::IgnoreError(server->Close(), "the run is measured; the close ends the echo");
  if (failed) return std::nullopt;
  return seconds;
}

// One side of a comparison: the name its counters carry, the bytes it
// carries in one iteration, and one run of it.
struct Leg {
  std::string name;
  std::size_t bytes;
  std::function<std::optional<double>()> run;
};

// Runs every reference, then the subject, in each iteration; reports each
// leg's "<name>_MBps" and, for each reference, "<subject>_over_<reference>":
// the subject's goodput over the reference's (1.0: as fast). A leg that
// fails skips the benchmark, naming the leg.
inline void CompareGoodput(benchmark::State& state, const Leg& subject, const std::vector<Leg>& references) {
  std::vector<const Leg*> legs;
  for (const Leg& reference : references) legs.push_back(&reference);
  legs.push_back(&subject);
  std::vector<double> seconds(legs.size(), 0);
  for (auto _ : state) {
    for (std::size_t i = 0; i < legs.size(); ++i) {
      auto took = legs[i]->run();
      if (!took) {
        state.SkipWithError((legs[i]->name + " failed or lost frames").c_str());
        return;
      }
      seconds[i] += *took;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  const double subjectRate = MBps(subject.bytes * iterations, seconds.back());
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const double rate = MBps(legs[i]->bytes * iterations, seconds[i]);
    state.counters[legs[i]->name + "_MBps"] = rate;
    if (legs[i] != &subject)
      state.counters[subject.name + "_over_" + legs[i]->name] = rate > 0 ? subjectRate / rate : 0;
  }
}

// A leg's run over a fresh pair of the carrier each time.
inline std::function<std::optional<double>()> OnFreshPair(const BenchCarrier& carrier,
                                                          std::function<std::optional<double>(StreamPair)> measure) {
  return [&carrier, measure = std::move(measure)]() -> std::optional<double> {
    auto pair = carrier.Pair();
    if (!pair) return std::nullopt;
    return measure(std::move(*pair));
  };
}

// The carrier named, started; none, with the benchmark skipped, when it
// cannot start.
inline std::optional<BenchCarrier> StartOrSkip(benchmark::State& state, std::string_view name) {
  auto carrier = BenchCarrier::Start(name);
  if (carrier) return std::move(*carrier);
  state.SkipWithError(fmt::format("{}: {}", name, carrier.error().Message()).c_str());
  return std::nullopt;
}

// Frames in cells of the given options carried one way over the carrier
// ("cells"), against bare bytes over the same kind of stream ("stream").
inline void CellsVsStream(benchmark::State& state, std::string_view carrier_name, CellOptions cells,
                          std::size_t frame_size, std::size_t cell_volume, std::size_t stream_volume,
                          std::size_t window) {
  auto carrier = StartOrSkip(state, carrier_name);
  if (!carrier) return;
  const Leg stream{"stream", stream_volume, OnFreshPair(*carrier, [&](StreamPair pair) {
                     return StreamPushSeconds(*pair.first, *pair.second, stream_volume);
                   })};
  const Leg cellLeg{"cells", cell_volume, OnFreshPair(*carrier, [&](StreamPair pair) {
                      return CellOneWaySeconds(std::move(pair), cells, frame_size, cell_volume, window);
                    })};
  CompareGoodput(state, cellLeg, {stream});
}

// Frames in cells echoed over the carrier with its own cells, against TCP
// with the cells TCP uses as its rung ("tcp": batched) and with the
// carrier's ("tcp_shaped"); counters are named after the carrier.
inline void CellEchoVsTCP(benchmark::State& state, std::string_view carrier_name, std::size_t volume) {
  auto tcp = StartOrSkip(state, "tcp");
  auto carrier = StartOrSkip(state, carrier_name);
  if (!tcp || !carrier) return;
  auto echoWith = [volume](CellOptions cells) {
    return [volume, cells](StreamPair pair) {
      return CellEchoSeconds(std::move(pair), cells, kEchoFrame, volume, kEchoWindow);
    };
  };
  const Leg subject{std::string(carrier_name), volume, OnFreshPair(*carrier, echoWith(carrier->Cells()))};
  CompareGoodput(state, subject,
                 {{"tcp", volume, OnFreshPair(*tcp, echoWith(tcp->Cells()))},
                  {"tcp_shaped", volume, OnFreshPair(*tcp, echoWith(carrier->Cells()))}});
}

// Bare stream bytes pushed one way over the carrier against TCP, each over
// one connection kept for the whole run.
inline void StreamVsTCP(benchmark::State& state, std::string_view carrier_name, std::size_t volume) {
  auto tcp = StartOrSkip(state, "tcp");
  auto carrier = StartOrSkip(state, carrier_name);
  if (!tcp || !carrier) return;
  auto tcpPair = tcp->Pair();
  auto carrierPair = carrier->Pair();
  if (!tcpPair || !carrierPair) {
    state.SkipWithError((!tcpPair ? tcpPair.error() : carrierPair.error()).Message().c_str());
    return;
  }
  auto pushOver = [volume](StreamPair& pair) {
    return [&pair, volume] { return StreamPushSeconds(*pair.first, *pair.second, volume); };
  };
  CompareGoodput(state, {std::string(carrier_name), volume, pushOver(*carrierPair)},
                 {{"tcp", volume, pushOver(*tcpPair)}});
}

}  // namespace tamrel::transport::bench
