// A key that seals and opens many frames through contexts each thread keeps
// for it: the bytes agree with libsodium frame after frame, a new key never
// inherits an old key's contexts (even at the same address or on a thread
// that used the old one), and the contexts go with their key or their thread.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "base/sodium.h"
#include "protocol/aead.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using NonceTail = std::array<std::uint8_t, kXNonceTailSize>;

constexpr std::size_t kTag = 16;
const Bytes kAad = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Key RandomKey() {
  base::EnsureSodium();
  Key k;
  randombytes_buf(k.data(), k.size());
  return k;
}

NonceTail Tail(std::uint64_t seq) {
  NonceTail t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return t;
}

std::array<std::uint8_t, 12> IETFNonce(const NonceTail& tail) {
  std::array<std::uint8_t, 12> n{};
  std::copy(tail.begin(), tail.end(), n.begin() + 4);
  return n;
}

Bytes Plain(std::size_t n, std::uint64_t seed) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return p;
}

Bytes SodiumSeal(const Key& key, const NonceTail& tail, const Bytes& plain) {
  Bytes sealed(plain.size() + kTag);
  const auto nonce = IETFNonce(tail);
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), kAad.data(),
                                            kAad.size(), nullptr, nonce.data(), key.data());
  return sealed;
}

bool SodiumOpens(const Key& key, const NonceTail& tail, const Bytes& sealed) {
  Bytes plain(sealed.size() - kTag);
  const auto nonce = IETFNonce(tail);
  return crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                   kAad.data(), kAad.size(), nonce.data(), key.data()) == 0;
}

// Sealed in place, as the engine seals its frames.
Bytes Seal(const ChaChaKey& key, const NonceTail& tail, const Bytes& plain) {
  Bytes buf = plain;
  buf.resize(plain.size() + kTag);
  key.seal(tail, kAad, std::span(buf.data(), plain.size()), buf.data());
  return buf;
}

// Both sides of the size at which sealing changes library, and sizes well
// past it, since the keyed contexts serve only the larger ones.
constexpr std::size_t kSizes[] = {1, 511, 512, 1400, 9000};

TEST(KeyedCipher, AgreesWithLibsodiumFrameAfterFrame) {
  const Key raw = RandomKey();
  const ChaChaKey key(raw);
  std::uint64_t seq = 0;
  for (std::size_t n : kSizes) {
    for (int frame = 0; frame < 3; ++frame, ++seq) {
      SCOPED_TRACE(testing::Message() << n << " bytes, seq " << seq);
      const Bytes plain = Plain(n, seq);
      EXPECT_EQ(Seal(key, Tail(seq), plain), SodiumSeal(raw, Tail(seq), plain));

      // A forged frame first: the context must open the genuine one after it.
      const Bytes genuine = SodiumSeal(raw, Tail(seq), plain);
      Bytes forged = genuine;
      forged[n / 2] ^= 0x40;
      Bytes out(n, 0xee);
      EXPECT_FALSE(key.open(Tail(seq), kAad, forged, out.data()));
      EXPECT_EQ(out, Bytes(n, 0)) << "no plaintext of a forged frame may be left";
      ASSERT_TRUE(key.open(Tail(seq), kAad, genuine, out.data()));
      EXPECT_EQ(out, plain);
    }
  }
}

// A thread's contexts must belong to the key, not to where it lives: here the
// second key takes the first one's storage, on a thread that used both.
TEST(KeyedCipher, ANewKeyInTheOldOnesPlaceNeverUsesTheOldKey) {
  const Key first = RandomKey(), second = RandomKey();
  std::optional<ChaChaKey> slot;
  for (std::size_t n : kSizes) {
    SCOPED_TRACE(n);
    const Bytes plain = Plain(n, 5);
    Bytes byWorker;
    slot.emplace(first);
    std::latch usedFirst(1), replaced(1);
    std::jthread worker([&] {
      EXPECT_TRUE(SodiumOpens(first, Tail(1), Seal(*slot, Tail(1), plain)));
      usedFirst.count_down();
      replaced.wait();
      byWorker = Seal(*slot, Tail(2), plain);
    });
    EXPECT_TRUE(SodiumOpens(first, Tail(1), Seal(*slot, Tail(1), plain)));
    usedFirst.wait();
    slot.reset();
    slot.emplace(second);
    replaced.count_down();
    worker.join();

    const Bytes byCaller = Seal(*slot, Tail(3), plain);
    for (const auto& [tail, sealed] : {std::pair{Tail(2), byWorker}, std::pair{Tail(3), byCaller}}) {
      EXPECT_TRUE(SodiumOpens(second, tail, sealed));
      EXPECT_FALSE(SodiumOpens(first, tail, sealed));
    }
    Bytes out(n);
    EXPECT_FALSE(slot->open(Tail(4), kAad, SodiumSeal(first, Tail(4), plain), out.data()));
    EXPECT_TRUE(slot->open(Tail(4), kAad, SodiumSeal(second, Tail(4), plain), out.data()));
    slot.reset();
  }
}

TEST(KeyedCipher, ContextsGoWithTheirKeyOrTheirThread) {
  const std::size_t before = liveKeyedCipherContexts();
  const Key raw = RandomKey();
  const Bytes plain = Plain(1400, 1);
  std::optional<ChaChaKey> key(raw);
  Bytes opened(plain.size());
  ASSERT_TRUE(SodiumOpens(raw, Tail(1), Seal(*key, Tail(1), plain)));
  ASSERT_TRUE(key->open(Tail(2), kAad, SodiumSeal(raw, Tail(2), plain), opened.data()));
  EXPECT_EQ(liveKeyedCipherContexts(), before + 2) << "one context per direction used";

  std::jthread([&] { EXPECT_TRUE(SodiumOpens(raw, Tail(3), Seal(*key, Tail(3), plain))); }).join();
  EXPECT_EQ(liveKeyedCipherContexts(), before + 2) << "an ended thread's context is freed";

  // A thread that outlives the key: the key takes that thread's context with
  // it, and the thread's end must not free it again.
  std::latch sealed(1), dropped(1);
  std::jthread lingering([&] {
    EXPECT_TRUE(SodiumOpens(raw, Tail(4), Seal(*key, Tail(4), plain)));
    sealed.count_down();
    dropped.wait();
  });
  sealed.wait();
  EXPECT_EQ(liveKeyedCipherContexts(), before + 3);
  key.reset();
  EXPECT_EQ(liveKeyedCipherContexts(), before) << "the key's contexts on every thread go with it";
  dropped.count_down();
  lingering.join();
  EXPECT_EQ(liveKeyedCipherContexts(), before);
}

TEST(KeyedCipher, AThreadKeepsContextsForOnlySoManyKeys) {
  const std::size_t before = liveKeyedCipherContexts();
  constexpr std::size_t kKeys = 3 * cachedKeysPerThread;
  std::vector<Key> raws;
  std::vector<std::unique_ptr<ChaChaKey>> keys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    raws.push_back(RandomKey());
    keys.push_back(std::make_unique<ChaChaKey>(raws.back()));
  }
  const Bytes plain = Plain(2048, 9);
  std::uint64_t seq = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < kKeys; ++i, ++seq) {
      SCOPED_TRACE(testing::Message() << "key " << i << ", round " << round);
      const Bytes sealed = Seal(*keys[i], Tail(seq), plain);
      EXPECT_TRUE(SodiumOpens(raws[i], Tail(seq), sealed));
      EXPECT_LE(liveKeyedCipherContexts(), before + cachedKeysPerThread);
    }
  }
  keys.clear();
  EXPECT_EQ(liveKeyedCipherContexts(), before);
}

}  // namespace
}  // namespace tamrel::protocol
