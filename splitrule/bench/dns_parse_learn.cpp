// Reading a DNS answer and learning its addresses into the map, against a
// plain copy of the same bytes in the same run: a typical answer (a CNAME
// and two A records, as dig received it) and a worst-case 64 KiB answer
// (a 255-byte question name and as many compressed A records as fit, every
// one a new address).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "splitrule/dns_map.h"
#include "splitrule/dns_message.h"

namespace tamrel::splitrule {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kReferenceRounds = 2000;

// www.example.com CNAME edge.example.net, two A records, OPT.
constexpr std::string_view kTypicalAnswerHex =
    "54e58180000100030000000103777777074578616d706c6503636f6d0000010001c00c000500010000012c0012046564676507"
    "6578616d706c65036e657400c02d000100010000003c00045db8d70ec02d000100010000003c00045db8d70f00002904d000"
    "0000000000";

Bytes TypicalAnswer() { return *base::HexDecode(kTypicalAnswerHex); }

Bytes WorstCaseAnswer() {
  Bytes m(12);
  base::PutUint16(&m[2], 0x8180);
  base::PutUint16(&m[4], 1);
  // Question: 3 labels of 63 bytes and one of 61, 255 wire bytes in all.
  for (int len : {63, 63, 63, 61}) {
    m.push_back(static_cast<std::uint8_t>(len));
    m.insert(m.end(), static_cast<std::size_t>(len), 'a');
  }
  m.push_back(0);
  m.insert(m.end(), {0, 1, 0, 1});
  constexpr std::size_t kRecord = 2 + 10 + 4;
  std::uint16_t count = 0;
  while (m.size() + kRecord <= 65535) {
    const std::uint8_t rec[kRecord] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4,
                                       10, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 1};
    m.insert(m.end(), rec, rec + kRecord);
    ++count;
  }
  base::PutUint16(&m[6], count);
  return m;
}

double CopyNs(const Bytes& msg) {
  Bytes out(msg.size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReferenceRounds; ++i) {
    std::memcpy(out.data(), msg.data(), msg.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         kReferenceRounds;
}

void Report(benchmark::State& state, const Bytes& msg, double copy_ns, std::chrono::nanoseconds elapsed,
            int learned) {
  const double ns = static_cast<double>(elapsed.count()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
  state.counters["addresses"] = learned;
  state.counters["parse_learn_ns"] = ns;
  state.counters["copy_ns"] = copy_ns;
  state.counters["parse_learn_over_copy"] = ns / copy_ns;
}

// A map that already knows the answer: every round refreshes its bindings.
void BM_TypicalAnswer(benchmark::State& state) {
  const Bytes msg = TypicalAnswer();
  const double copy_ns = CopyNs(msg);
  const EnginePtr engine = DefaultEngine();
  DNSMap map(base::RealClock(), [&] { return engine; });
  int learned = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) learned = map.ObserveDNSMessage(msg);
  Report(state, msg, copy_ns, std::chrono::steady_clock::now() - start, learned);
}
BENCHMARK(BM_TypicalAnswer);

// A fresh map each round: every address is a new entry.
void BM_WorstCase64KiB(benchmark::State& state) {
  const Bytes msg = WorstCaseAnswer();
  const double copy_ns = CopyNs(msg);
  const EnginePtr engine = DefaultEngine();
  int learned = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DNSMap map(base::RealClock(), [&] { return engine; });
    learned = map.ObserveDNSMessage(msg);
  }
  Report(state, msg, copy_ns, std::chrono::steady_clock::now() - start, learned);
}
BENCHMARK(BM_WorstCase64KiB)->Unit(benchmark::kMicrosecond);

// Reading alone, for the share the map takes.
void BM_WorstCase64KiBParseOnly(benchmark::State& state) {
  const Bytes msg = WorstCaseAnswer();
  const double copy_ns = CopyNs(msg);
  int answers = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = parseDNSMessage(msg);
    answers = r ? static_cast<int>(r->answers.size()) : -1;
    benchmark::DoNotOptimize(r);
  }
  Report(state, msg, copy_ns, std::chrono::steady_clock::now() - start, answers);
}
BENCHMARK(BM_WorstCase64KiBParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamrel::splitrule

BENCHMARK_MAIN();
