// Packets per second of a Read/Write loop over the Session against a bare
// read/write loop on the same TUN descriptor, in one run. Inside a private
// network namespace, 32 pings circulate: the loop reads the host's echo reply
// and writes it back as a new request, so the device queue never runs dry and
// each iteration is one packet read and one written.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/testsupport/icmp.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/standin.h"
#include "wintun/adapter.h"

namespace {

using namespace tamrel;
namespace ts = platform::testsupport;

constexpr int kInFlight = 32;
constexpr ts::IPv4 kPeer = {10, 66, 0, 9};
constexpr ts::IPv4 kHost = {10, 66, 0, 2};
constexpr std::size_t kBufferSize = 2048;

struct Fixture {
  std::unique_ptr<ts::TempSystemDirectory> system;
  std::optional<wintun::Adapter> adapter;
  std::unique_ptr<wintun::Session> session;
  int fd = -1;
};
Fixture fixture;

// Turns the host's echo reply in place into the next request; false for any
// other packet.
bool turnIntoRequest(std::span<std::uint8_t> packet) {
  if (ts::IcmpType(packet) != ts::kIcmpEchoReply) return false;
  std::vector<std::uint8_t> next = ts::Reflect(packet, ts::kIcmpEchoRequest);
  std::copy(next.begin(), next.end(), packet.begin());
  return true;
}

void drainDevice() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint8_t buffer[kBufferSize];
  while (read(fixture.fd, buffer, sizeof buffer) > 0) {
  }
}

// Starts kInFlight pings with write, which gives whether the packet went out;
// false when one did not, since a lost ping would leave the loop waiting.
bool primeWith(const std::function<bool(std::span<const std::uint8_t>)>& write) {
  for (int i = 0; i < kInFlight; ++i) {
    if (!write(ts::EchoRequest(kPeer, kHost, static_cast<std::uint16_t>(i)))) return false;
  }
  return true;
}

void BM_SessionLoop(benchmark::State& state) {
  wintun::Session& session = *fixture.session;
  if (!primeWith([&](auto packet) { return session.Write(packet).has_value(); })) {
    state.SkipWithError("cannot start the pings");
    return;
  }
  std::uint8_t buffer[kBufferSize];
  for (auto _ : state) {
    auto n = session.Read(buffer);
    if (!n) {
      state.SkipWithError(n.error().Message().c_str());
      break;
    }
    std::span<std::uint8_t> packet(buffer, *n);
    if (!turnIntoRequest(packet)) continue;
    if (auto sent = session.Write(packet); !sent) {
      state.SkipWithError(sent.error().Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  drainDevice();
}

void BM_BareLoop(benchmark::State& state) {
  const int fd = fixture.fd;
  auto written = [fd](std::span<const std::uint8_t> packet) {
    return write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
  };
  if (!primeWith(written)) {
    state.SkipWithError("cannot start the pings");
    return;
  }
  std::uint8_t buffer[kBufferSize];
  for (auto _ : state) {
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EAGAIN) {
      pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
      poll(&readable, 1, -1);
    }
    if (n < 0) {
      state.SkipWithError("read failed");
      break;
    }
    std::span<std::uint8_t> packet(buffer, static_cast<std::size_t>(n));
    if (turnIntoRequest(packet) && !written(packet)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  drainDevice();
}

BENCHMARK(BM_BareLoop)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SessionLoop)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Keeps the median packet rate of each benchmark for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates[run.run_name.function_name] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

std::optional<std::string> setUp() {
  if (auto why = ts::EnterPrivateNetworkNamespace()) return why;
  fixture.system = std::make_unique<ts::TempSystemDirectory>(true);
  auto adapter = wintun::OpenAdapter("Tamrel-TUN");
  if (!adapter) return adapter.error().Message();
  fixture.adapter.emplace(*std::move(adapter));
  auto session = fixture.adapter->StartSession(0);
  if (!session) return session.error().Message();
  fixture.session = *std::move(session);
  if (ts::RunProgram({"ip", "addr", "add", "10.66.0.2/24", "dev", "Tamrel-TUN"}) != 0 ||
      ts::RunProgram({"sysctl", "-qw", "net.ipv6.conf.Tamrel-TUN.disable_ipv6=1"}) != 0 ||
      ts::RunProgram({"ip", "link", "set", "dev", "Tamrel-TUN", "up"}) != 0) {
    return "cannot configure the adapter";
  }
  auto* control = ts::StandInControl();
  fixture.fd = control ? control->TunDescriptor(fixture.adapter->LUID()) : -1;
  if (fixture.fd < 0) return "no TUN descriptor for the adapter";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two loops take turns, so a change in the machine's
  // load during the run weighs on both sides of the ratio alike.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (auto why = setUp()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double bare = reporter.rates["BM_BareLoop"];
  double session = reporter.rates["BM_SessionLoop"];
  if (bare > 0 && session > 0) {
    std::printf("session/bare packets per second: %.0f / %.0f = %.3f (goal >= 0.9)\n", session, bare,
                session / bare);
  }
  fixture.session.reset();
  fixture.adapter.reset();
  fixture.system.reset();
  benchmark::Shutdown();
  return 0;
}
