// X25519MLKEM768, the hybrid key encapsulation registered for TLS: ML-KEM-768
// (FIPS 203) joined with X25519. Public key = ML-KEM encapsulation key ‖
// X25519 public; ciphertext = ML-KEM ciphertext ‖ X25519 ephemeral public;
// shared secret = ML-KEM secret ‖ X25519 secret. Every operation is
// deterministic in the randomness it is handed, which keeps vectors testable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "protocol/secret.h"

namespace tamrel::protocol {

inline constexpr std::size_t kMLKEMPublicKeySize = 1184;
inline constexpr std::size_t kMLKEMSecretKeySize = 2400;
inline constexpr std::size_t kMLKEMCiphertextSize = 1088;
inline constexpr std::size_t kMLKEMSharedSecretSize = 32;
inline constexpr std::size_t kMLKEMKeySeedSize = 64;    // d ‖ z
inline constexpr std::size_t kMLKEMEncapsSeedSize = 32;  // m
inline constexpr std::size_t kX25519Size = 32;

// The private half of a hybrid key pair; wiped when it goes away.
struct HybridPrivateKey {
  Secret<kMLKEMSecretKeySize> mlkem;
  Secret<kX25519Size> x25519;
};

class HybridKEM {
 public:
  static constexpr std::size_t kPublicKeySize = kMLKEMPublicKeySize + kX25519Size;      // 1216
  static constexpr std::size_t kCiphertextSize = kMLKEMCiphertextSize + kX25519Size;    // 1120
  static constexpr std::size_t kSharedSecretSize = kMLKEMSharedSecretSize + kX25519Size;  // 64
  // Key-pair seed: ML-KEM d ‖ z (64), then the X25519 private key (32).
  static constexpr std::size_t kSeedSize = kMLKEMKeySeedSize + kX25519Size;
  // Encapsulation randomness: ML-KEM m (32), then the X25519 ephemeral private key (32).
  static constexpr std::size_t kEncapsSeedSize = kMLKEMEncapsSeedSize + kX25519Size;

  using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
  using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;
  using SharedSecret = Secret<kSharedSecretSize>;

  struct KeyPair {
    HybridPrivateKey priv;
    PublicKey pub;
  };
  struct Encapsulation {
    Ciphertext ct;
    SharedSecret secret;
  };

  std::string_view Name() const { return "X25519MLKEM768"; }
  std::size_t PublicKeySize() const { return kPublicKeySize; }
  std::size_t CiphertextSize() const { return kCiphertextSize; }
  std::size_t SharedSecretSize() const { return kSharedSecretSize; }
  std::size_t SeedSize() const { return kSeedSize; }

  // The key pair of a kSeedSize-byte seed (any other length fails).
  base::Result<KeyPair> DeriveKeyPair(std::span<const std::uint8_t> seed) const;

  // Encapsulates to a public key with kEncapsSeedSize bytes of randomness.
  // Fails with ErrKEMPublicKey for a key of the wrong length or whose ML-KEM
  // part holds a coefficient that is not reduced modulo q (the FIPS 203
  // input check), and with ErrKEMWeakX25519 for a low-order X25519 key.
  base::Result<Encapsulation> Encapsulate(std::span<const std::uint8_t> pub,
                                          std::span<const std::uint8_t> seed) const;

  // The shared secret of a ciphertext. ML-KEM rejects implicitly (a forged
  // ciphertext gives an unrelated secret); a wrong length fails with
  // ErrKEMCiphertext, an all-zero X25519 result with ErrKEMWeakX25519.
  base::Result<SharedSecret> Decapsulate(const HybridPrivateKey& priv,
                                         std::span<const std::uint8_t> ct) const;
};

// The process-wide scheme of the handshake. Its name and sizes are checked
// against the handshake's constants at start-up; a mismatch ends the process.
const HybridKEM& handshakeScheme();

}  // namespace tamrel::protocol
