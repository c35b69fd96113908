// One poll of a run-state file at the 8 MiB limit, against reading the same
// file whole with the toolkit (the floor any poll pays), in one run.
#include <benchmark/benchmark.h>

#include <QFile>

#include "gui/host_path.h"
#include "gui/tests/poller_drive.h"
#include "gui/win_state_poller.h"

namespace {

// A running state whose bulk is a long list of split routes, the largest
// member the client publishes, filled up to the poller's limit.
QByteArray largeRunState() {
  QByteArray text =
      "{\n  \"state\": \"running\",\n  \"session_id\": 18446744073709551615,\n  \"bytes_in\": 123456789,\n"
      "  \"bytes_out\": 987654321,\n  \"virtual_ip\": \"10.8.0.2\",\n  \"transport\": \"udp|fd\",\n"
      "  \"updated_at\": \"2099-01-01T00:00:00.123456789Z\",\n  \"exempt_routes\": [\n";
  const QByteArray tail =
      "\n  ],\n  \"session_id_decimal\": \"18446744073709551615\",\n  \"bytes_in_decimal\": \"123456789\",\n"
      "  \"bytes_out_decimal\": \"987654321\"\n}\n";
  for (int i = 0;; ++i) {
    const QByteArray item = "    \"10." + QByteArray::number((i >> 16) & 255) + "." + QByteArray::number((i >> 8) & 255) +
                            "." + QByteArray::number(i & 255) + "/32\",\n";
    if (text.size() + item.size() + tail.size() > tamr::kStateFileLimit) break;
    text += item;
  }
  text.chop(2);
  return text + tail;
}

struct Fixture {
  Fixture() {
    const QByteArray bytes = largeRunState();
    ok = drive.ok() && drive.writeFile("state.json", bytes);
    size = bytes.size();
  }
  tamr::testsupport::PollerDrive drive;
  bool ok = false;
  qsizetype size = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadAllReference(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no state file");
  const QString path = tamr::hostPath(f.drive.path("state.json"));
  for (auto _ : state) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return state.SkipWithError("open");
    benchmark::DoNotOptimize(file.readAll());
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

void BM_ReadTunnelState(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no state file");
  tamr::WinStatePoller poller(f.drive.stateDir());
  for (auto _ : state) {
    const tamr::TunnelState st = poller.readTunnelState();
    if (st.status != tamr::TunnelFileValid) return state.SkipWithError("state not read");
    benchmark::DoNotOptimize(st.session_id);
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

BENCHMARK(BM_ReadAllReference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadTunnelState)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
