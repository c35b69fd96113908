// Adding and removing N owned routes against the simulated host: how many
// PowerShell runs each takes (counted from the host's call record; creation
// and deletion go 64 routes to a run) and the time, against one bare
// PowerShell run of the stand-in (a one-route inspection) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "cmd/tamrel-winclient/winnet/tests/route_ops_fixture.h"
#include "platform/winhost/host_state.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using namespace routetest;
namespace winhost = platform::winhost;

constexpr int kReferenceRounds = 5;
constexpr std::size_t kBatch = 64;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::size_t powershellRuns() {
  auto state = winhost::LoadHostState();
  if (!state) return 0;
  return static_cast<std::size_t>(std::count_if(state->Calls.begin(), state->Calls.end(),
                                                [](const auto& call) { return call.Program == "powershell"; }));
}

void BM_RouteBatches(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto routes = tunnelRoutes(n);
  winhost::testsupport::SimulatedHost host;
  host.Seed(winhost::testsupport::TypicalHost());

  // The reference: one bare run of the stand-in.
  const auto refStart = std::chrono::steady_clock::now();
  for (int round = 0; round < kReferenceRounds; ++round) {
    if (!inspectWinRoutes({routes.front()})) state.SkipWithError("bare inspection failed");
  }
  const double bareMs = msSince(refStart) / kReferenceRounds;

  double addMs = 0, removeMs = 0;
  std::size_t addRuns = 0, removeRuns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    host.Seed(winhost::testsupport::TypicalHost());
    winRuntime rt = routeRuntime((host.Root() / "run").string());
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    if (rt.addRoutes(routes)) state.SkipWithError("adding failed");
    addMs += msSince(start);
    state.PauseTiming();
    addRuns = powershellRuns();
    state.ResumeTiming();

    start = std::chrono::steady_clock::now();
    if (rt.removeRoutes(rt.st.OwnedRoutes)) state.SkipWithError("removing failed");
    removeMs += msSince(start);
    state.PauseTiming();
    removeRuns = powershellRuns() - addRuns;
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  addMs /= iterations;
  removeMs /= iterations;
  const std::size_t batches = (n + kBatch - 1) / kBatch;
  // Conflict inspection + one run per batch; owner check + one run per
  // chunk + the residue inspection.
  if (addRuns != batches + 1 || removeRuns != batches + 2) state.SkipWithError("unexpected number of runs");
  state.counters["ps_runs_add"] = static_cast<double>(addRuns);
  state.counters["ps_runs_remove"] = static_cast<double>(removeRuns);
  state.counters["add_ms"] = addMs;
  state.counters["remove_ms"] = removeMs;
  state.counters["bare_run_ms"] = bareMs;
  state.counters["add_x_bare"] = addMs / bareMs;
  state.counters["remove_x_bare"] = removeMs / bareMs;
}

BENCHMARK(BM_RouteBatches)->Arg(10)->Arg(130)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::winclient

BENCHMARK_MAIN();
