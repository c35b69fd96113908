// Sealing and opening single frames: sizes and padding, the order of the
// opening checks, tampering, replays, and byte-for-byte agreement with
// libsodium's XChaCha20-Poly1305 in both directions.
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "base/bytes.h"
#include "base/sodium.h"
#include "protocol/engine.h"
#include "protocol/errors.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr MagicBytes kMagic = {0xa5, 0x3c};
constexpr std::uint64_t kSid = 0x1122334455667788;

Bytes TestKey() {
  base::EnsureSodium();
  Bytes key(32);
  randombytes_buf(key.data(), key.size());
  return key;
}

std::unique_ptr<ProtocolEngine> Engine(const Bytes& key) {
  auto e = NewProtocolEngine(key, kMagic);
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

Bytes Payload(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return p;
}

// A frame sealed by libsodium alone, with any plaintext and nonce prefix.
Bytes SodiumFrame(const Bytes& key, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> prefix,
                  std::uint64_t seq) {
  // The frame holds 2 bytes of magic, 8 of session ID and 2 of length, then a 24-byte nonce
  // (prefix, then sequence number), the ciphertext and the tag. Header and nonce together are the
  // 36 bytes of frameOverhead.
  Bytes frame(frameOverhead + plaintext.size() + tagSize);
  frame[0] = kMagic[0];
  frame[1] = kMagic[1];
  base::PutUint64(frame.data() + 2, kSid);
  // The field counts ciphertext and tag, but not header or nonce. With 16 bits it allows at most
  // 65535 - 16 = 65519 bytes of plaintext before the cast would drop bits.
  base::PutUint16(frame.data() + 10, static_cast<std::uint16_t>(plaintext.size() + tagSize));
  std::copy(prefix.begin(), prefix.end(), frame.begin() + HeaderSize);
  base::PutUint64(frame.data() + HeaderSize + noncePrefixSize, seq);
  unsigned long long len = 0;
  // Header and nonce must be in place by now, since both are read straight from the frame. The
  // header goes in as associated data, which ties the session ID and length to the tag although
  // they travel in clear.
  crypto_aead_xchacha20poly1305_ietf_encrypt(frame.data() + frameOverhead, &len, plaintext.data(), plaintext.size(),
                                             frame.data(), HeaderSize, nullptr, frame.data() + HeaderSize, key.data());
  return frame;
}

// The plaintext is a pad-length byte, the payload and the padding, rounded up to a multiple of 64.
// For 1400 bytes that is 1 + 1400 + 7 = 1408, and 36 bytes of overhead plus a 16-byte tag make
// 1460.
TEST(Frame, SizesFollowThePaddingBuckets) {
  const Bytes key = TestKey();
  auto engine = Engine(key);
  struct Case {
    std::size_t payload, frame, padLen;
  };
  for (const Case c : {Case{0, 116, 63}, {1, 116, 62}, {63, 116, 0}, {64, 180, 63}, {1400, 1460, 7},
                       {65471, 65524, 0}}) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(paddingLengthFor(c.payload), c.padLen);
    EXPECT_EQ(FrameSizeFor(c.payload), c.frame);
    const Bytes payload = Payload(c.payload);
    // The payload size doubles as the sequence number. The sizes all differ, so the engine, which
    // opens its own frames here, sees no replay.
    auto frame = engine->PackWithSeq(kSid, c.payload, payload);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), c.frame);
    EXPECT_EQ(base::Uint16(frame->data() + 10), c.frame - frameOverhead);
    auto opened = engine->Unpack(*frame);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    EXPECT_EQ(opened->Payload, payload);
    EXPECT_EQ(opened->SessionID, kSid);
  }
  // 1 + 65471 is exactly 1023 * 64, so one more byte needs 65536 bytes of plaintext, too many for
  // the 16-bit length field.
  EXPECT_EQ(engine->PackWithSeq(kSid, 1, Payload(65472)).error(), ErrPayloadTooBig);
  // A kept buffer must not still hold the frame before a failed one.
  Bytes kept = *engine->PackWithSeq(kSid, 2, Payload(10));
  EXPECT_EQ(engine->PackWithSeqInto(kSid, 3, Payload(65472), kept), ErrPayloadTooBig);
  EXPECT_TRUE(kept.empty());
}

TEST(Frame, KeyMustBe32Bytes) {
  EXPECT_EQ(NewProtocolEngine(Bytes(31), kMagic).error(), ErrInvalidKeySize);
  EXPECT_EQ(NewProtocolEngine(Bytes(33), kMagic).error(), ErrInvalidKeySize);
}

// Frames must be exactly XChaCha20-Poly1305 as libsodium computes it, so a
// peer using plain XChaCha20-Poly1305 interoperates.
TEST(Frame, ByteIdenticalToLibsodiumXChaCha20Poly1305) {
  const Bytes key = TestKey();
  auto engine = Engine(key);
  for (std::size_t n : {0, 1, 63, 64, 200, 1400, 9000, 65471}) {
    SCOPED_TRACE(n);
    auto frame = engine->PackWithSeq(kSid, 1000 + n, Payload(n));
    ASSERT_TRUE(frame.has_value());
    const std::size_t sealed = frame->size() - frameOverhead;
    Bytes plain(sealed - tagSize);
    unsigned long long plainLen = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainLen, nullptr,
                                                         frame->data() + frameOverhead, sealed, frame->data(),
                                                         HeaderSize, frame->data() + HeaderSize, key.data()),
              0);
    EXPECT_EQ(plain[0], paddingLengthFor(n));
    EXPECT_TRUE(std::equal(plain.begin() + 1, plain.begin() + 1 + n, Payload(n).begin()));
    // Sealing the decrypted plaintext again under the engine's prefix must give back the whole
    // frame, header included. The padding is carried over in plain, so its content does not matter
    // here.
    EXPECT_EQ(SodiumFrame(key, plain, engine->prefix(), 1000 + n), *frame);
  }
}

// Small and large plaintexts, since the two sizes open through different code.
TEST(Frame, OpensFramesOfAnyXChaCha20Poly1305Sender) {
  const Bytes key = TestKey();
  auto receiver = Engine(key);
  Bytes prefixA(noncePrefixSize, 0xaa), prefixB(noncePrefixSize, 0xbb);
  std::uint64_t seq = 0;
  for (std::size_t n : {3, 1400, 9000}) {
    const Bytes payload = Payload(n);
    Bytes plain(plaintextLengthFor(n), 0);
    plain[0] = static_cast<std::uint8_t>(paddingLengthFor(n));
    std::copy(payload.begin(), payload.end(), plain.begin() + 1);
    // Two senders with different prefixes, interleaved.
    for (int k = 0; k < 4; ++k, ++seq) {
      SCOPED_TRACE(testing::Message() << n << " bytes, seq " << seq);
      const Bytes frame = SodiumFrame(key, plain, seq % 2 ? prefixB : prefixA, seq);
      auto opened = receiver->Unpack(frame);
      ASSERT_TRUE(opened.has_value()) << opened.error().Message();
      EXPECT_EQ(opened->Payload, payload);
      // Genuine frames use the numbers 0 to 11, so a number from 1000 up cannot be refused as a
      // replay of one of them.
      Bytes forged = SodiumFrame(key, plain, prefixA, 1000 + seq);
      forged[frameOverhead + n / 2] ^= 1;
      EXPECT_EQ(receiver->Unpack(forged).error(), ErrAuthFailed);
    }
  }
}

TEST(Frame, EnginesWithOneKeyDrawDifferentPrefixes) {
  const Bytes key = TestKey();
  auto a = Engine(key), b = Engine(key);
  EXPECT_FALSE(std::equal(a->prefix().begin(), a->prefix().end(), b->prefix().begin()));
  // Session, number and payload are the same, so only the prefix keeps the two engines from using
  // one nonce twice under one key.
  EXPECT_NE(*a->PackWithSeq(kSid, 5, Payload(10)), *b->PackWithSeq(kSid, 5, Payload(10)));
}

TEST(Frame, EveryTamperedByteIsRefusedAndLeavesTheWindowAlone) {
  const Bytes key = TestKey();
  auto sender = Engine(key), receiver = Engine(key);
  for (std::size_t n : {100, 1400}) {
    const Bytes frame = *sender->PackWithSeq(kSid, 42 + n, Payload(n));
    for (std::size_t i = 0; i < frame.size(); ++i) {
      SCOPED_TRACE(testing::Message() << n << " bytes, byte " << i);
      Bytes bad = frame;
      bad[i] ^= 0x01;
      // Magic and length are checked ahead of the tag and have their own errors. A changed session
      // ID (bytes 2 to 9) or nonce (12 to 35) shows up only when the tag is checked.
      const base::Error want = i < 2 ? ErrInvalidMagic : (i == 10 || i == 11) ? ErrMalformed : ErrAuthFailed;
      EXPECT_EQ(receiver->Unpack(bad).error(), want);
    }
    // Refused copies must not mark the number as seen, or a damaged copy arriving first would shut
    // out the genuine frame.
    ASSERT_TRUE(receiver->Unpack(frame).has_value());
    EXPECT_EQ(receiver->Unpack(frame).error(), ErrReplay);
  }
}

TEST(Frame, ShortAndTruncatedFrames) {
  const Bytes key = TestKey();
  auto engine = Engine(key);
  const Bytes frame = *engine->PackWithSeq(kSid, 1, Payload(5));
  EXPECT_EQ(engine->Unpack(Bytes(frame.begin(), frame.begin() + 36)).error(), ErrShortFrame);
  EXPECT_EQ(engine->Unpack({}).error(), ErrShortFrame);
  // 37 bytes with the right magic and any length field: refused, never read past.
  for (std::uint16_t len : {0, 1, 16, 17, 80, 65535}) {
    Bytes tiny(frame.begin(), frame.begin() + 37);
    base::PutUint16(tiny.data() + 10, len);
    const base::Error err = engine->Unpack(tiny).error();
    EXPECT_TRUE(err == ErrMalformed || err == ErrAuthFailed) << len << ": " << err.Message();
  }
  EXPECT_EQ(engine->Unpack(Bytes(frame.begin(), frame.end() - 1)).error(), ErrMalformed);
  Bytes wrongMagic = frame;
  wrongMagic[0] ^= 0xff;
  EXPECT_EQ(engine->Unpack(wrongMagic).error(), ErrInvalidMagic);
}

// An authenticated frame with a bad padding byte is malformed, yet its number
// counts as seen: the replay check comes before the padding check.
TEST(Frame, BadPaddingIsMalformedAfterTheReplayCheck) {
  const Bytes key = TestKey();
  auto receiver = Engine(key);
  const Bytes prefix(noncePrefixSize, 7);
  struct Case {
    const char* name;
    Bytes plain;
  };
  // Valid pad lengths are 0 to 63. pad64 claims 64 with 63 bytes left, overlong claims 20 with 15
  // left, and the empty plaintext lacks even the pad-length byte.
  Bytes pad64(64, 0), overlong(16, 0);
  pad64[0] = 64;
  overlong[0] = 20;
  const Case cases[] = {{"padLen 64", pad64}, {"padLen past the end", overlong}, {"empty plaintext", {}}};
  std::uint64_t seq = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = SodiumFrame(key, c.plain, prefix, ++seq);
    EXPECT_EQ(receiver->Unpack(frame).error(), ErrMalformed);
    EXPECT_EQ(receiver->Unpack(frame).error(), ErrReplay);
  }
}

TEST(Frame, UnpackIntoReusesTheCallersBuffer) {
  const Bytes key = TestKey();
  auto sender = Engine(key), receiver = Engine(key);
  Bytes frame, plaintext;
  // The sizes shrink and then grow, so leftovers in a reused buffer would show. They are also the
  // sequence numbers: 10 comes after 1400 and must still be accepted, so the replay window has to
  // reach back that far.
  for (std::size_t n : {1400, 10, 700}) {
    ASSERT_FALSE(sender->PackWithSeqInto(kSid, n, Payload(n), frame));
    EXPECT_EQ(frame.size(), FrameSizeFor(n));
    auto view = receiver->UnpackInto(frame, plaintext);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(Bytes(view->Payload.begin(), view->Payload.end()), Payload(n));
    // The payload is a view into the caller's buffer, just past the pad-length byte, so it is
    // valid only until that buffer is reused or destroyed.
    EXPECT_EQ(view->Payload.data(), plaintext.data() + 1);
  }
}

}  // namespace
}  // namespace tamrel::protocol
