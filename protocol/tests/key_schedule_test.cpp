// The key schedule recomputed from its definition with libsodium's
// HMAC-SHA256, so a slip in the IKM or info layout, the salt or the order of
// the two directions cannot hide behind both peers sharing our code.
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "base/bytes.h"
#include "base/sodium.h"
#include "protocol/handshake.h"
#include "protocol/key_schedule.h"
#include "protocol/labels.h"
#include "protocol/session.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg) {
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, msg.data(), msg.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

// The first 32 bytes of HKDF-SHA256 (one block of the expansion).
Bytes Hkdf32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info) {
  const Bytes zeros(32, 0);
  const Bytes prk = Hmac(salt.empty() ? std::span<const std::uint8_t>(zeros) : salt, ikm);
  const std::uint8_t one = 1;
  return Hmac(prk, Concat({info, {&one, 1}}));
}

Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

Bytes Vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(KeySchedule, MatchesItsDefinition) {
  base::EnsureSodium();
  const Bytes secret = Filled(HybridKEM::kSharedSecretSize, 1), pub = Filled(pubLen, 2), ct = Filled(ctLen, 3);
  const Bytes psk = Filled(20, 4);
  constexpr std::uint64_t kSid = 0x0102030405060708;
  std::uint8_t sid[8];
  base::PutUint64(sid, kSid);
  const std::uint8_t slash = 0x2f;

  const Bytes ikm = Concat({secret, pub, ct});
  ASSERT_EQ(ikm.size(), 2400u);
  const Bytes c2sInfo = Concat({kSessionInfoPrefix, sid, {&slash, 1}, kClientToServerLabel});
  const Bytes s2cInfo = Concat({kSessionInfoPrefix, sid, {&slash, 1}, kServerToClientLabel});
  ASSERT_EQ(c2sInfo.size(), 40u);

  auto keys = deriveSessionKeys(secret, pub, ct, psk, kSid);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(Vec(keys->clientToServer.span()), Hkdf32(ikm, psk, c2sInfo));
  EXPECT_EQ(Vec(keys->serverToClient.span()), Hkdf32(ikm, psk, s2cInfo));

  // The traffic key of generation 0: no salt, info = ratchet prefix ‖ 0 (8 bytes).
  const Bytes base = Filled(32, 5);
  const Bytes gen0(8, 0);
  auto traffic = ratchetNext(std::span<const std::uint8_t, 32>(base.data(), 32), 0);
  ASSERT_TRUE(traffic.has_value());
  EXPECT_EQ(Vec(traffic->span()), Hkdf32(base, {}, Concat({kRatchetPrefix, gen0})));

  const Magics m = DeriveMagics(psk);
  const Bytes frameMac = Hmac(psk, kFrameMagicLabel), handshakeMac = Hmac(psk, kHandshakeMagicLabel);
  EXPECT_EQ(Vec(m.Frame), Bytes(frameMac.begin(), frameMac.begin() + 2));
  EXPECT_EQ(Vec(m.Handshake), Bytes(handshakeMac.begin(), handshakeMac.begin() + 2));
}

}  // namespace
}  // namespace tamrel::protocol
