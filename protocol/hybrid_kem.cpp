/*
 * Joins PQClean's ML-KEM-768 with libsodium's X25519 by running both and writing their outputs
 * side by side, ML-KEM first. Each operation checks its input lengths, then fills fixed-size
 * arrays through raw pointers at offsets taken from the size constants. The scheme object holds no
 * state, so one shared instance serves all callers of handshakeScheme.
 */
#include "protocol/hybrid_kem.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "base/sodium.h"
#include "protocol/errors.h"

extern "C" {
#include "kem.h"
}

namespace tamrel::protocol {

namespace {

constexpr std::uint16_t kMLKEMModulus = 3329;
// The encoded vector t̂ of the encapsulation key; the 32-byte seed ρ follows.
constexpr std::size_t kMLKEMEncodedVectorSize = kMLKEMPublicKeySize - 32;

// The C functions take bare pointers, so a library built with larger sizes would write past the
// arrays declared here.
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES == kMLKEMPublicKeySize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES == kMLKEMSecretKeySize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES == kMLKEMCiphertextSize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_BYTES == kMLKEMSharedSecretSize);

// FIPS 203 asks encapsulation to refuse a key whose 12-bit coefficients are
// not all below q: such a key does not survive ByteDecode/ByteEncode.
bool coefficientsReduced(const std::uint8_t* ek) {
  bool ok = true;
  for (std::size_t i = 0; i < kMLKEMEncodedVectorSize; i += 3) {
    // Three bytes carry two 12-bit values: 01 0d 00 gives c0 = 0xd01 = 3329, which is refused,
    // while 00 0d 00 gives 3328, which passes. The vector's 1152 bytes divide by three, so ek[i +
    // 2] stays inside it.
    const std::uint16_t c0 = static_cast<std::uint16_t>(ek[i] | ((ek[i + 1] & 0x0f) << 8));
    const std::uint16_t c1 = static_cast<std::uint16_t>((ek[i + 1] >> 4) | (ek[i + 2] << 4));
    ok &= c0 < kMLKEMModulus && c1 < kMLKEMModulus;
  }
  return ok;
}

}  // namespace

base::Result<HybridKEM::KeyPair> HybridKEM::DeriveKeyPair(std::span<const std::uint8_t> seed) const {
  if (seed.size() != kSeedSize) return base::Fail(base::Errorf("tamrel/protocol: hybrid KEM seed must be {} bytes", kSeedSize));
  base::EnsureSodium();
  KeyPair kp;
  // Reads the first 64 bytes of the seed; the X25519 key takes bytes 64 to 95.
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(kp.pub.data(), kp.priv.mlkem.data(), seed.data());
  for (std::size_t i = 0; i < kX25519Size; ++i) kp.priv.x25519.data()[i] = seed[kMLKEMKeySeedSize + i];
  crypto_scalarmult_base(kp.pub.data() + kMLKEMPublicKeySize, kp.priv.x25519.data());
  return kp;
}

base::Result<HybridKEM::Encapsulation> HybridKEM::Encapsulate(std::span<const std::uint8_t> pub,
                                                              std::span<const std::uint8_t> seed) const {
  if (seed.size() != kEncapsSeedSize) {
    return base::Fail(base::Errorf("tamrel/protocol: hybrid KEM encapsulation seed must be {} bytes", kEncapsSeedSize));
  }
  // The length test must come first, since coefficientsReduced reads 1152 bytes unchecked.
  if (pub.size() != kPublicKeySize || !coefficientsReduced(pub.data())) return base::Fail(ErrKEMPublicKey);
  base::EnsureSodium();
  Encapsulation out;
  std::uint8_t* secret = out.secret.data();
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(out.ct.data(), secret, pub.data(), seed.data());
  const std::uint8_t* ephemeral = seed.data() + kMLKEMEncapsSeedSize;
  crypto_scalarmult_base(out.ct.data() + kMLKEMCiphertextSize, ephemeral);
  // libsodium returns non-zero when the result is all zero, as a low-order public key makes it;
  // the ML-KEM half already written is then dropped with out.
  if (crypto_scalarmult(secret + kMLKEMSharedSecretSize, ephemeral, pub.data() + kMLKEMPublicKeySize) != 0) {
    return base::Fail(ErrKEMWeakX25519);
  }
  return out;
}

base::Result<HybridKEM::SharedSecret> HybridKEM::Decapsulate(const HybridPrivateKey& priv,
                                                             std::span<const std::uint8_t> ct) const {
  if (ct.size() != kCiphertextSize) return base::Fail(ErrKEMCiphertext);
  base::EnsureSodium();
  SharedSecret secret;
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(secret.data(), ct.data(), priv.mlkem.data());
  if (crypto_scalarmult(secret.data() + kMLKEMSharedSecretSize, priv.x25519.data(), ct.data() + kMLKEMCiphertextSize) !=
      0) {
    return base::Fail(ErrKEMWeakX25519);
  }
  return secret;
}

const HybridKEM& handshakeScheme() {
  // The lambda runs once, on the first call, and later calls return the same object. Comparing
  // with literals makes a changed size constant stop the process.
  static const HybridKEM scheme = [] {
    HybridKEM kem;
    if (kem.Name() != "X25519MLKEM768" || kem.PublicKeySize() != 1216 || kem.CiphertextSize() != 1120 ||
        kem.SharedSecretSize() != 64) {
      std::fputs("tamrel/protocol: hybrid KEM 尺寸与常量不一致\n", stderr);
      std::abort();
    }
    return kem;
  }();
  return scheme;
}

namespace {
// The sizes are checked when the library is loaded, not at the first handshake.
[[maybe_unused]] const HybridKEM& checkedAtStartUp = handshakeScheme();
}  // namespace

}  // namespace tamrel::protocol
