// One full handshake, both sides, against the bare primitives it is built
// from (ML-KEM-768 key generation, encapsulation and decapsulation, two X25519
// key generations and two X25519 exchanges), and against a 1 ms CPU budget.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>

#include "base/encoding.h"
#include "base/sodium.h"
#include "protocol/bench/ratio_report.h"
#include "protocol/handshake.h"
#include "testpeers/protocol/server_handshaker.h"

extern "C" {
#include "kem.h"
}

namespace {

using namespace tamrel::protocol;

// One millisecond in nanoseconds, the unit RatioReporter stores; a handshake taking 250000 ns of
// CPU would print as 4.00.
constexpr double kBudgetNs = 1e6;

// One server handshaker serves the whole run, while a new client is made inside the timed loop, so
// the client's set-up counts towards the handshake.
void BM_Handshake(benchmark::State& state) {
  const auto psk = tamrel::base::AsBytes("benchmark psk");
  auto server = tamrel::testpeers::NewServerHandshaker(psk);
  std::uint64_t sid = 0;
  for (auto _ : state) {
    auto client = NewClientHandshaker(psk);
    auto accepted = server->Accept(client->Hello(), ++sid);
    // VerifyReply yields an error that is true on failure, hence no negation, unlike the results
    // around it. The order matters too: accepted is tested before its Reply is read.
    if (!accepted || client->VerifyReply(accepted->Reply)) state.SkipWithError("accept failed");
    auto session = client->Finish(accepted->Reply);
    if (!session) state.SkipWithError("finish failed");
    benchmark::DoNotOptimize(session->get());
  }
}

void BM_BarePrimitives(benchmark::State& state) {
  tamrel::base::EnsureSodium();
  // Key generation consumes all 64 bytes, encapsulation only the first 32.
  std::array<std::uint8_t, 64> coins{};
  std::array<std::uint8_t, kMLKEMPublicKeySize> pk{};
  std::array<std::uint8_t, kMLKEMSecretKeySize> sk{};
  std::array<std::uint8_t, kMLKEMCiphertextSize> ct{};
  std::array<std::uint8_t, 32> ss{}, ss2{}, xa{}, xb{}, pa{}, pb{}, da{}, db{};
  for (auto _ : state) {
    randombytes_buf(coins.data(), coins.size());
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pk.data(), sk.data(), coins.data());
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(ct.data(), ss.data(), pk.data(), coins.data());
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(ss2.data(), ct.data(), sk.data());
    randombytes_buf(xa.data(), xa.size());
    randombytes_buf(xb.data(), xb.size());
    crypto_scalarmult_base(pa.data(), xa.data());
    crypto_scalarmult_base(pb.data(), xb.data());
    // Both sides' exchanges are timed, as the second runs whenever the first succeeds. A nonzero
    // return means the shared point came out as all zeros.
    if (crypto_scalarmult(da.data(), xa.data(), pb.data()) != 0 || crypto_scalarmult(db.data(), xb.data(), pa.data()) != 0) {
      state.SkipWithError("x25519 failed");
    }
    benchmark::DoNotOptimize(ss2.data());
    benchmark::DoNotOptimize(db.data());
  }
}

// The unit affects only the printed table; inNs converts times back to nanoseconds before ratios
// and budgets are worked out.
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePrimitives)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The ratio compares wall-clock times, the budget CPU time. Neither name has a size suffix
  // because the benchmarks take no argument.
  return tamrel::bench::RunWithRatios(argc, argv, {{"BM_Handshake", "BM_BarePrimitives", "handshake vs bare primitives"}},
                                      {{"BM_Handshake", kBudgetNs, "handshake CPU vs 1 ms"}});
}
