// The exemption list with a full DNS map (4096 learned addresses) and 512
// direct blocks, against cutting the same addresses out of the same blocks
// one cut at a time, piece by piece, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "splitrule/controller.h"
#include "splitrule/tests/controller_dns_fixture.h"
#include "splitrule/tests/prefix_subtract_reference.h"

namespace tamrel::splitrule {
namespace {

using base::Addr;
using base::Prefix;

constexpr int kBlocks = 512;
constexpr int kReferenceRounds = 3;

// Every cut is tried against every piece of every block.
std::vector<std::string> Stepwise(const std::vector<Prefix>& blocks, const std::vector<Prefix>& cuts,
                                  const std::vector<Addr>& direct) {
  std::vector<std::string> texts;
  for (const auto& block : blocks) {
    std::vector<Prefix> inside;
    for (const auto& c : cuts) {
      if (c.Bits() >= block.Bits() && block.Contains(c.Address())) inside.push_back(c);
    }
    std::sort(inside.begin(), inside.end());
    for (const auto& p : reference::SubtractEach(block, inside)) texts.push_back(p.String());
  }
  // Direct addresses are listed on their own even though a block covers them, as ExemptCIDRs does.
  // The sort and unique below then give both lists the same text order, which the plain comparison
  // in the benchmark needs.
  for (const auto& a : direct) texts.push_back(Prefix(a, 32).String());
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

void BM_ExemptCIDRs(benchmark::State& state) {
  // Nothing here moves this clock, so no learned address ages out while the benchmark runs.
  base::ManualClock clock;
  Controller c(&clock);
  std::vector<std::string> lines;
  std::vector<Prefix> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    Prefix block(Addr::V4(static_cast<std::uint8_t>(20 + i / 256), static_cast<std::uint8_t>(i % 256), 0, 0), 16);
    lines.push_back("IP-CIDR," + block.String() + ",DIRECT");
    blocks.push_back(block);
  }
  if (!c.SetRemoteRules(lines)) state.SkipWithError("remote rules refused");
  // Eight learned addresses per block, every other one for a tunnelled name.
  std::vector<Prefix> cuts;
  std::vector<Addr> direct;
  for (int i = 0; i < static_cast<int>(dnsMapMax); ++i) {
    int round = i / kBlocks;
    auto b = blocks[i % kBlocks].Address().As4();
    b[2] = static_cast<std::uint8_t>(round * 31 + 1);
    b[3] = static_cast<std::uint8_t>(i * 7 + 3);
    Addr addr = Addr::From4(b);
    bool tunnelled = round % 2 == 0;
    std::string name = "h" + std::to_string(i) + (tunnelled ? ".openai.com" : ".jd.com");
    if (fixture::Learn(c.dns(), name, {addr}, 86400) != 1) state.SkipWithError("map refused an answer");
    (tunnelled ? cuts.push_back(Prefix(addr, 32)) : direct.push_back(addr));
  }

  std::vector<std::string> got;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    got = c.ExemptCIDRs();
    benchmark::DoNotOptimize(got.data());
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());

  std::vector<std::string> want;
  auto ref_start = std::chrono::steady_clock::now();
  for (int round = 0; round < kReferenceRounds; ++round) want = Stepwise(blocks, cuts, direct);
  double ref_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - ref_start).count() / kReferenceRounds;
  if (got != want) state.SkipWithError("exemption list and stepwise cut disagree");
  // The reference assumes that the map kept what it learned; this checks it for the direct half,
  // 2048 addresses.
  if (c.dns().DirectIPs(*c.engine()).size() != direct.size()) state.SkipWithError("map lost addresses");
  state.counters["entries"] = static_cast<double>(got.size());
  state.counters["exempt_ms"] = ns / 1e6;
  state.counters["stepwise_ms"] = ref_ns / 1e6;
  state.counters["speedup"] = ref_ns / ns;
}

BENCHMARK(BM_ExemptCIDRs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::splitrule

BENCHMARK_MAIN();
