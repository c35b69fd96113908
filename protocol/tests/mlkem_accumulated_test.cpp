// ML-KEM-768 against the C2SP "accumulated" vectors: 10,000 deterministic
// key generations, encapsulations and decapsulations (also of random
// ciphertexts, which exercises implicit rejection) hashed into one digest.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "base/encoding.h"
#include "protocol/hybrid_kem.h"

extern "C" {
#include "fips202.h"
#include "kem.h"
}

namespace tamrel::protocol {
namespace {

// One extendable-output stream supplies the seeds and ciphertexts for each run, and a second one
// absorbs the results, so one 32-byte digest stands for all runs. The order and sizes of the
// squeezes and absorbs are part of the vector: swapping two calls or hashing one more value
// changes the digest though the KEM is unchanged.
constexpr int kRuns = 10000;
constexpr char kExpectedDigest[] = "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1";

TEST(MLKEM768, AccumulatedVectors) {
  shake128incctx source;
  shake128incctx sink;
  shake128_inc_init(&source);
  // The source absorbs nothing, so its output is the fixed stream of the empty message. The sink
  // stays open for absorbing until the loop ends.
  shake128_inc_finalize(&source);
  shake128_inc_init(&sink);

  std::array<std::uint8_t, kMLKEMKeySeedSize> dz{};
  std::array<std::uint8_t, kMLKEMEncapsSeedSize> m{};
  std::array<std::uint8_t, kMLKEMCiphertextSize> randomCt{};
  std::array<std::uint8_t, kMLKEMPublicKeySize> ek{};
  std::array<std::uint8_t, kMLKEMSecretKeySize> dk{};
  std::array<std::uint8_t, kMLKEMCiphertextSize> ct{};
  std::array<std::uint8_t, kMLKEMSharedSecretSize> k{}, decapsulated{}, rejected{};

  int mismatches = 0;
  for (int i = 0; i < kRuns; ++i) {
    shake128_inc_squeeze(dz.data(), dz.size(), &source);
    shake128_inc_squeeze(m.data(), m.size(), &source);
    shake128_inc_squeeze(randomCt.data(), randomCt.size(), &source);

    PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(ek.data(), dk.data(), dz.data());
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(ct.data(), k.data(), ek.data(), m.data());
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(decapsulated.data(), ct.data(), dk.data());
    // The decapsulated key is not hashed, so this count is the only check that decapsulation gives
    // back k.
    if (decapsulated != k) ++mismatches;
    // Decapsulation reports no failure for a foreign ciphertext; it yields a substitute key, which
    // the digest then checks.
    PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(rejected.data(), randomCt.data(), dk.data());

    shake128_inc_absorb(&sink, ek.data(), ek.size());
    shake128_inc_absorb(&sink, dk.data(), dk.size());
    shake128_inc_absorb(&sink, ct.data(), ct.size());
    shake128_inc_absorb(&sink, k.data(), k.size());
    shake128_inc_absorb(&sink, rejected.data(), rejected.size());
  }
  shake128_inc_finalize(&sink);
  std::array<std::uint8_t, 32> digest{};
  shake128_inc_squeeze(digest.data(), digest.size(), &sink);
  shake128_inc_ctx_release(&source);
  shake128_inc_ctx_release(&sink);

  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(base::HexEncode(digest), kExpectedDigest);
}

}  // namespace
}  // namespace tamrel::protocol
