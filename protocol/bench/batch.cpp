// Sealing and opening batches of 32 frames of 1400 bytes on 1, 2, 4 and 8
// processors (and all of them); the ratios show the speed-up over one.
// Both reuse their buffers from batch to batch, as the tunnel's sending and
// receiving sides do.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "base/sodium.h"
#include "protocol/bench/ratio_report.h"
#include "protocol/parallel.h"
#include "protocol/session.h"

namespace {

using namespace tamrel::protocol;

constexpr std::size_t kBatch = 32;
constexpr std::size_t kPayload = 1400;
constexpr MagicBytes kMagic = {3, 4};

Key RandomKey() {
  tamrel::base::EnsureSodium();
  Key k;
  randombytes_buf(k.data(), k.size());
  return k;
}

// 0 stands for every processor the process may use.
void UseProcs(const benchmark::State& state) { setMaxProcs(static_cast<int>(state.range(0))); }

void BM_PackBatchInto(benchmark::State& state) {
  UseProcs(state);
  const Key a = RandomKey(), b = RandomKey();
  Session s(1, a, b, kMagic);
  const std::vector<std::vector<std::uint8_t>> payloads(kBatch, std::vector<std::uint8_t>(kPayload, 1));
  const std::vector<std::span<const std::uint8_t>> views(payloads.begin(), payloads.end());
  std::vector<std::vector<std::uint8_t>> frames;
  for (auto _ : state) {
    if (s.PackBatchInto(views, frames)) state.SkipWithError("pack failed");
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  setMaxProcs(0);
}

void BM_UnpackBatchInto(benchmark::State& state) {
  UseProcs(state);
  const Key a = RandomKey(), b = RandomKey();
  Session sender(1, a, b, kMagic, Role::Client);
  const std::vector<std::uint8_t> payload(kPayload, 1);
  // A stock of batches made once; a fresh receiver (a fresh replay window)
  // takes them again whenever the stock is used up.
  constexpr std::size_t kStock = 128;
  std::vector<std::vector<std::vector<std::uint8_t>>> stock(kStock);
  std::vector<std::vector<std::span<const std::uint8_t>>> views(kStock);
  for (std::size_t b = 0; b < kStock; ++b) {
    for (std::size_t i = 0; i < kBatch; ++i) stock[b].push_back(*sender.Pack(payload));
    views[b].assign(stock[b].begin(), stock[b].end());
  }
  auto receiver = std::make_unique<Session>(1, a, b, kMagic, Role::Server);
  std::size_t next = 0;
  std::vector<UnpackResult> results;
  for (auto _ : state) {
    if (next == kStock) {
      state.PauseTiming();
      receiver = std::make_unique<Session>(1, a, b, kMagic, Role::Server);
      next = 0;
      state.ResumeTiming();
    }
    receiver->UnpackBatchInto(views[next++], results);
    for (const auto& r : results) {
      if (r.Err) state.SkipWithError("open failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  setMaxProcs(0);
}

BENCHMARK(BM_PackBatchInto)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
BENCHMARK(BM_UnpackBatchInto)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<tamrel::bench::Ratio> ratios;
  for (const char* op : {"BM_PackBatchInto", "BM_UnpackBatchInto"}) {
    for (const char* procs : {"2", "4", "8", "0"}) {
      const std::string base = op;
      ratios.push_back({base + "/" + procs + "/real_time", base + "/1/real_time",
                        base.substr(3) + " speed-up on " + (std::string(procs) == "0" ? "all" : procs) + " procs"});
    }
  }
  return tamrel::bench::RunWithRatios(argc, argv, ratios);
}
