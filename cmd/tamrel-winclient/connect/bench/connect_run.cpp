// A whole connect in namespaces against tamrel-testserver, on the simulated
// host's Linux backend: the time from the chain's start to running and from
// the stop request to the run's end, against one bare PowerShell run of the
// stand-in measured in the same run; and the owned session's pump throughput
// through the tunnel with the periodic publication at its normal interval
// against a publication every few milliseconds, which must not slow it.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/connect.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/connect/bench/bench_environment.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/owned_session_tuning.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/tests/quiet_sink.h"
#include "cmd/tamrel-winclient/connect/session_end_wait.h"
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "wintun/adapter.h"

namespace tamrel::winclient {
namespace {

using benchClock = std::chrono::steady_clock;

constexpr int kReferenceRounds = 5;
constexpr int kConnectRounds = 5;
// Long enough for the normal interval to publish once inside it.
constexpr std::chrono::milliseconds kFloodWindow{2500};
constexpr std::chrono::milliseconds kShrunkStatsInterval{10};
// Below the tunnel MTU, so every datagram crosses the pump whole.
constexpr std::size_t kFloodDatagram = 1000;
constexpr std::uint16_t kDiscardPort = 9;

double msBetween(benchClock::time_point from, benchClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The one environment of the whole run, made on the main thread so every
// benchmark (run there too) is inside the computer's namespace.
bench::connectEnvironment* environment = nullptr;
std::string environmentMissing;

bool skipWithoutEnvironment(benchmark::State& state) {
  if (environment != nullptr) return false;
  state.SkipWithError(environmentMissing.c_str());
  return true;
}

Config benchConfig() {
  Config config;
  config.Server = environment->serverAt();
  config.PSK = e2e::kPSK;
  config.Adapter = e2e::kAdapterName;
  config.Address = std::string(e2e::kVirtualIP) + "/24";
  config.Routes = std::vector<std::string>{e2e::kBehindServerNetwork};
  return config;
}

// Stamps running and, right away, asks for the stop the way Ctrl-C does.
class timingSink final : public quietSink {
 public:
  void Connected(const sessionInfo&) override { connectedAt = benchClock::now(); }
  base::Error Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) override {
    stopAt = benchClock::now();
    signals.offer(SIGINT);
    return waitForSessionEnd(failures, signals);
  }

  std::optional<benchClock::time_point> connectedAt;
  std::optional<benchClock::time_point> stopAt;
};

void BM_ConnectAndTeardown(benchmark::State& state) {
  if (skipWithoutEnvironment(state)) return;

  // The reference: one bare PowerShell run, the physical network's identity.
  const auto refStart = benchClock::now();
  for (int round = 0; round < kReferenceRounds; ++round) {
    if (!currentNetworkIdentity()) state.SkipWithError("the bare identity run failed");
  }
  const double bareMs = msBetween(refStart, benchClock::now()) / kReferenceRounds;

  const Config config = benchConfig();
  double connectMs = 0, teardownMs = 0;
  for (auto _ : state) {
    timingSink sink;
    const auto start = benchClock::now();
    const base::Error err = runConnectFlow(config, sink);
    const auto end = benchClock::now();
    if (err || !sink.connectedAt || !sink.stopAt) {
      state.SkipWithError(err ? err.Message().c_str() : "the run never reported running");
      return;
    }
    if (environment->hostRoutes() != environment->seedRoutes()) {
      state.SkipWithError("the host's routes were not restored");
      return;
    }
    connectMs += msBetween(start, *sink.connectedAt);
    teardownMs += msBetween(*sink.stopAt, end);
  }
  const auto iterations = static_cast<double>(state.iterations());
  connectMs /= iterations;
  teardownMs /= iterations;
  state.counters["connect_ms"] = connectMs;
  state.counters["teardown_ms"] = teardownMs;
  state.counters["bare_run_ms"] = bareMs;
  state.counters["connect_x_bare"] = connectMs / bareMs;
  state.counters["teardown_x_bare"] = teardownMs / bareMs;
}

BENCHMARK(BM_ConnectAndTeardown)->Iterations(kConnectRounds)->Unit(benchmark::kMillisecond);

// Sends datagrams through the tunnel to the network behind the server as
// fast as the socket takes them, for the window, and reads the bytes the
// bridge sent meanwhile.
class floodingSink final : public quietSink {
 public:
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override {
    const std::uint64_t before = sessionSnapshot(bridge).bytesOut;
    const int publishedBefore = published.load();
    {
      std::jthread flood([](std::stop_token stop) { floodUntil(stop); });
      if (waitAnyReadable({failures.fd()}, benchClock::now() + kFloodWindow) == 0) {
        return failures.take().value_or(base::Error{});
      }
    }
    bytesOut = sessionSnapshot(bridge).bytesOut - before;
    publications = published.load() - publishedBefore;
    signals.offer(SIGINT);
    return waitForSessionEnd(failures, signals);
  }

  std::atomic<int> published{0};  // the run state's saves
  std::uint64_t bytesOut = 0;
  int publications = 0;

 private:
  static void floodUntil(std::stop_token stop) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscardPort);
    inet_pton(AF_INET, e2e::kBehindServerAddress, &to.sin_addr);
    const std::vector<char> datagram(kFloodDatagram, 'x');
    // A full device queue drops datagrams; what counts is what the pump
    // carried.
    while (!stop.stop_requested()) {
      sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
  }
};

// One owned session on the chain's own inputs, flooded for the window;
// the bridge's output in MB/s and the publications made meanwhile.
struct floodResult {
  double mbPerSecond = 0;
  int publications = 0;
  base::Error err;
};

floodResult floodOwnedSession(std::chrono::nanoseconds statsInterval) {
  const Config config = benchConfig();
  auto identity = currentNetworkIdentity();
  if (!identity) return {.err = identity.error()};
  const auto* psk = reinterpret_cast<const std::uint8_t*>(config.PSK.data());
  auto bridge = bridge::Connect(config.Server, std::span(psk, config.PSK.size()), {bridge::WithUserSelected()});
  if (!bridge) return {.err = bridge.error()};
  auto adapter = wintun::OpenAdapter(config.Adapter);
  if (!adapter) return {.err = adapter.error()};
  auto packets = adapter->StartSession(0);
  if (!packets) return {.err = packets.error()};
  wintun::Machine machine;
  for (base::Error err : {machine.DriverLoaded(), machine.AdapterReady(config.Adapter), machine.SessionReady()}) {
    if (err) return {.err = err};
  }

  floodingSink sink;
  ownedSessionTuning tuning;
  tuning.statsInterval = statsInterval;
  tuning.ops = [&sink](winRuntimeOps ops) {
    ops.save = [&sink, save = ops.save](const std::string& dir, const WinRunState& state) {
      ++sink.published;
      return save(dir, state);
    };
    return ops;
  };
  winSignalChannel signals;
  winDataPlaneDiagnostic diagnostic;
  base::Error err = runOwnedWinSession(
      ownedSessionInputs{
          .config = config,
          .sink = sink,
          .machine = machine,
          .bridge = std::move(*bridge),
          .adapter = std::move(*adapter),
          .session = std::move(*packets),
          .addressCIDR = config.Address,
          .physical = std::move(*identity),
          .leaseRef = "",
          .deviceRef = "",
          .renewal = std::nullopt,
          .signals = signals,
          .budget = newAttemptBudget(std::chrono::seconds(60)),
          .diagnostic = diagnostic,
      },
      tuning);
  if (err) return {.err = err};
  const double seconds = std::chrono::duration<double>(kFloodWindow).count();
  return {.mbPerSecond = static_cast<double>(sink.bytesOut) / seconds / 1e6, .publications = sink.publications, .err = {}};
}

// Each interval runs in both halves of an A-B-B-A order, so a drift of the
// machine over the run weighs on both alike.
void BM_PublicationVsPump(benchmark::State& state) {
  if (skipWithoutEnvironment(state)) return;
  const std::chrono::nanoseconds intervals[] = {ownedSessionTuning{}.statsInterval, kShrunkStatsInterval};
  double mbPerSecond[2] = {0, 0};
  int publications[2] = {0, 0};
  for (auto _ : state) {
    for (int which : {0, 1, 1, 0}) {
      const floodResult result = floodOwnedSession(intervals[which]);
      if (result.err) {
        state.SkipWithError(result.err.Message().c_str());
        return;
      }
      mbPerSecond[which] += result.mbPerSecond / 2;
      publications[which] += result.publications;
    }
  }
  if (mbPerSecond[0] == 0) {
    state.SkipWithError("nothing crossed the pump");
    return;
  }
  state.counters["pump_MBps_2s"] = mbPerSecond[0];
  state.counters["pump_MBps_10ms"] = mbPerSecond[1];
  state.counters["publications_2s"] = publications[0];
  state.counters["publications_10ms"] = publications[1];
  state.counters["ratio_10ms_to_2s"] = mbPerSecond[1] / mbPerSecond[0];
}

BENCHMARK(BM_PublicationVsPump)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::winclient

int main(int argc, char** argv) {
  using namespace tamrel::winclient;
  benchmark::Initialize(&argc, argv);
  std::optional<bench::connectEnvironment> made;
  made.emplace();
  if (auto why = made->start()) {
    environmentMissing = *why;
    std::fprintf(stderr, "bench_connect_run: %s\n", why->c_str());
  } else {
    setWinStateDir(e2e::kStateDir);
    setUpdateCheckURL("");
    if (tamrel::base::Error err = SavePrivacyAcceptance(e2e::kStateDir, {.PrivacyPolicyAccepted = true})) {
      environmentMissing = err.Message();
    } else {
      environment = &*made;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  environment = nullptr;
  return 0;
}
