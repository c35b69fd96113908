// The hybrid KEM against vectors from an independent implementation, and the
// input checks that keep a hostile key or ciphertext from weakening it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "protocol/errors.h"
#include "protocol/hybrid_kem.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Vector = std::map<std::string, Bytes>;

// Reads lines of the form "key = hex". A count line starts a new vector and its value is ignored.
// Bad hex or a field before the first count gives an empty result, as does a file that cannot be
// opened, so the caller's check for 16 vectors fails in each case.
std::vector<Vector> LoadVectors() {
  std::ifstream in(TAMREL_SOURCE_DIR "/protocol/tests/data/x25519mlkem768.txt");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 3);
    if (key == "count") {
      out.emplace_back();
      continue;
    }
    auto bytes = base::HexDecode(value);
    if (!bytes || out.empty()) return {};
    out.back()[key] = *bytes;
  }
  return out;
}

Bytes Vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The fixed seed gives the same key pair on every run, which keeps the byte edits made to it
// repeatable.
HybridKEM::KeyPair FixedKeyPair() {
  Bytes seed(HybridKEM::kSeedSize, 0x42);
  auto kp = handshakeScheme().DeriveKeyPair(seed);
  EXPECT_TRUE(kp.has_value());
  return std::move(*kp);
}

TEST(HybridKEM, MatchesIndependentVectors) {
  const auto vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 16u);
  const HybridKEM& kem = handshakeScheme();
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    SCOPED_TRACE(i);
    const Vector& v = vectors[i];
    auto kp = kem.DeriveKeyPair(v.at("seed"));
    ASSERT_TRUE(kp.has_value());
    EXPECT_EQ(Vec(kp->pub), v.at("pub"));

    auto enc = kem.Encapsulate(v.at("pub"), v.at("encaps_seed"));
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(Vec(enc->ct), v.at("ct"));
    EXPECT_EQ(Vec(enc->secret.span()), v.at("ss"));

    auto ss = kem.Decapsulate(kp->priv, v.at("ct"));
    ASSERT_TRUE(ss.has_value());
    EXPECT_EQ(Vec(ss->span()), v.at("ss"));

    // ML-KEM does not report a bad ciphertext. It returns a pseudorandom secret derived from the
    // private key and that ciphertext, so a value is expected here, and the vector says which one.
    auto rejected = kem.Decapsulate(kp->priv, v.at("bad_ct"));
    ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ(Vec(rejected->span()), v.at("bad_ss"));
  }
}

TEST(HybridKEM, ReportsTheHandshakeSizes) {
  const HybridKEM& kem = handshakeScheme();
  EXPECT_EQ(kem.Name(), "X25519MLKEM768");
  // Each size is the ML-KEM-768 part plus 32 bytes of X25519: 1184 + 32 for the key, 1088 + 32 for
  // the ciphertext, 32 + 32 for the secret.
  EXPECT_EQ(kem.PublicKeySize(), 1216u);
  EXPECT_EQ(kem.CiphertextSize(), 1120u);
  EXPECT_EQ(kem.SharedSecretSize(), 64u);
}

// FIPS 203: an encapsulation key whose 12-bit coefficients are not all below
// q = 3329 is refused.
TEST(HybridKEM, EncapsulationChecksTheKeyModulus) {
  const auto kp = FixedKeyPair();
  const Bytes seed(HybridKEM::kEncapsSeedSize, 7);
  struct Case {
    const char* name;
    std::size_t offset;       // first byte of a pair of coefficients
    std::uint16_t low, high;  // the pair
    bool ok;
  };
  // The 768 coefficients take 768 * 12 / 8 = 1152 bytes at the start of the key, so the last pair
  // begins at 1149. Testing both ends shows that the check covers the whole range.
  const Case cases[] = {
      {"q - 1 accepted", 0, 3328, 0, true},
      {"q refused", 0, 3329, 0, false},
      {"0xfff refused", 0, 0xfff, 0, false},
      {"high half of the last pair", 1149, 0, 3329, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pub = Vec(kp.pub);
    // Two 12-bit coefficients share three bytes, lowest bits first. With low = 3329 = 0xd01 the
    // bytes are 01 0d 00; with high = 3329 they are 00 10 d0.
    pub[c.offset] = static_cast<std::uint8_t>(c.low);
    pub[c.offset + 1] = static_cast<std::uint8_t>((c.low >> 8) | ((c.high & 0x0f) << 4));
    pub[c.offset + 2] = static_cast<std::uint8_t>(c.high >> 4);
    auto enc = handshakeScheme().Encapsulate(pub, seed);
    if (c.ok) {
      EXPECT_TRUE(enc.has_value());
    } else {
      ASSERT_FALSE(enc.has_value());
      EXPECT_TRUE(enc.error().Is(ErrKEMPublicKey));
    }
  }
}

TEST(HybridKEM, RefusesWrongLengthsAndAllZeroX25519) {
  const HybridKEM& kem = handshakeScheme();
  const auto kp = FixedKeyPair();
  const Bytes seed(HybridKEM::kEncapsSeedSize, 7);

  Bytes pub = Vec(kp.pub);
  pub.pop_back();
  EXPECT_TRUE(kem.Encapsulate(pub, seed).error().Is(ErrKEMPublicKey));
  EXPECT_FALSE(kem.DeriveKeyPair(Bytes(HybridKEM::kSeedSize - 1)).has_value());
  EXPECT_FALSE(kem.Encapsulate(kp.pub, Bytes(HybridKEM::kEncapsSeedSize + 1)).has_value());
  EXPECT_TRUE(kem.Decapsulate(kp.priv, Bytes(HybridKEM::kCiphertextSize - 1)).error().Is(ErrKEMCiphertext));

  // A low-order X25519 point (here u = 0) makes the X25519 secret all zero.
  Bytes weakPub = Vec(kp.pub);
  // The X25519 part is the last 32 bytes of the key and of the ciphertext. The ML-KEM part stays
  // genuine, so the refusal must come from the X25519 check.
  std::fill(weakPub.end() - kX25519Size, weakPub.end(), 0);
  EXPECT_TRUE(kem.Encapsulate(weakPub, seed).error().Is(ErrKEMWeakX25519));

  auto enc = kem.Encapsulate(kp.pub, seed);
  ASSERT_TRUE(enc.has_value());
  Bytes weakCt = Vec(enc->ct);
  std::fill(weakCt.end() - kX25519Size, weakCt.end(), 0);
  weakCt[weakCt.size() - kX25519Size] = 1;  // u = 1, also of low order
  EXPECT_TRUE(kem.Decapsulate(kp.priv, weakCt).error().Is(ErrKEMWeakX25519));
}

}  // namespace
}  // namespace tamrel::protocol
