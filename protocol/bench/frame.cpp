// Seal+open of one frame on one core against bare libsodium
// XChaCha20-Poly1305 encrypt+decrypt of a payload of the same size.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "base/sodium.h"
#include "protocol/engine.h"
#include "protocol/bench/ratio_report.h"

namespace {

using namespace tamrel::protocol;

// Sender and receiver must share these bytes, since openFrameInto refuses a frame whose first two
// differ from its own.
constexpr MagicBytes kMagic = {1, 2};

// The length has to be 32 because NewProtocolEngine refuses any other key size.
std::vector<std::uint8_t> RandomKey() {
  tamrel::base::EnsureSodium();
  std::vector<std::uint8_t> key(32);
  randombytes_buf(key.data(), key.size());
  return key;
}

void BM_SealOpen(benchmark::State& state) {
  const auto key = RandomKey();
  // Each engine draws its own nonce prefix, so the receiver derives the sender's subkey on the
  // first frame and finds it remembered from the second on.
  auto sender = std::move(*NewProtocolEngine(key, kMagic));
  auto receiver = std::move(*NewProtocolEngine(key, kMagic));
  // Buffers declared outside the loop keep their capacity, so iterations after the first measure
  // sealing and opening rather than allocation.
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a), frame, plaintext;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    // The number must rise with each frame: a repeat would reuse a nonce and be refused by the
    // receiver's replay window.
    if (sender->PackWithSeqInto(9, seq++, payload, frame)) state.SkipWithError("seal failed");
    auto opened = receiver->UnpackInto(frame, plaintext);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened->Payload.data());
  }
  // Payload bytes count once per iteration although they are both sealed and opened, as in the
  // libsodium benchmark, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SodiumXChaCha20Poly1305(benchmark::State& state) {
  const auto key = RandomKey();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> payload(n, 0x5a), sealed(n + crypto_aead_xchacha20poly1305_ietf_ABYTES), opened(n);
  std::uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  randombytes_buf(nonce, sizeof nonce);
  std::uint8_t aad[12] = {};
  for (auto _ : state) {
    ++nonce[23];
    unsigned long long len = 0;
    // Both calls derive the HChaCha20 subkey again, work the engine does once per prefix; part of
    // any lead in the ratio comes from there.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, payload.data(), n, aad, sizeof aad, nullptr,
                                               nonce, key.data());
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &len, nullptr, sealed.data(), sealed.size(), aad,
                                                   sizeof aad, nonce, key.data()) != 0) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 700 bytes sits just above the size where sealing turns to OpenSSL.
BENCHMARK(BM_SealOpen)->Arg(1400)->Arg(700)->Arg(64);
// The sizes must match those of BM_SealOpen, because a ratio whose reference is missing is
// silently left out.
BENCHMARK(BM_SodiumXChaCha20Poly1305)->Arg(1400)->Arg(700)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  return tamrel::bench::RunWithRatios(argc, argv,
                                      {{"BM_SealOpen/1400", "BM_SodiumXChaCha20Poly1305/1400", "seal+open 1400 B"},
                                       {"BM_SealOpen/700", "BM_SodiumXChaCha20Poly1305/700", "seal+open 700 B"},
                                       {"BM_SealOpen/64", "BM_SodiumXChaCha20Poly1305/64", "seal+open 64 B"}});
}
