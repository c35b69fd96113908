// Sessions end to end: two peers from one handshake exchanging many frames
// through a hostile path, sequence numbering, batches that must equal single
// calls, key wiping and concurrent use.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/sodium.h"
#include "protocol/errors.h"
#include "protocol/handshake.h"
#include "protocol/parallel.h"
#include "protocol/session.h"
#include "testpeers/protocol/server_handshaker.h"

namespace tamrel::protocol {

// Runs Session objects against each other and checks every outcome by error and payload. The
// sessions come from a real handshake or are built directly on chosen keys when a test needs
// several receivers or hand-sealed frames. Payloads are computed from a number, so a receiver's
// output can be checked without keeping what was sent. Receivers remember the sequence numbers
// they accepted, so the order in which frames are opened decides the results, and comparing two
// ways of opening needs a receiver for each. Tests that change the processor limit set it back to
// 0 at the end.
struct SessionTestPeer {
  static bool SendBaseWiped(Session& s) { return Wiped(s.tx_); }
  static bool RecvBaseWiped(Session& s) { return Wiped(s.rx_); }
  // The session holds base keys of its own besides the copy in each engineSet, and these stay when
  // the set's copy is wiped.
  static bool SessionKeysKept(const Session& s) { return !s.txBase_.IsZero() && !s.rxBase_.IsZero(); }

 private:
  static bool Wiped(engineSet& set) {
    // The base is read under the set's own mutex, so the check cannot overlap a change made under
    // that lock.
    std::lock_guard lock(set.mu_);
    return set.base_.IsZero();
  }
};

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSid = 77;
constexpr MagicBytes kMagic = {0x12, 0x34};

struct Peers {
  std::unique_ptr<Session> client;
  std::unique_ptr<Session> server;
};

// The server's session exists as soon as Accept returns, while the client gets its own only from
// Finish on the reply, so the calls must run in this order.
Peers Handshake() {
  const auto psk = base::AsBytes("session test psk");
  auto client = NewClientHandshaker(psk);
  auto server = testpeers::NewServerHandshaker(psk);
  EXPECT_TRUE(client && server);
  auto accepted = server->Accept(client->Hello(), kSid);
  EXPECT_TRUE(accepted.has_value());
  auto session = client->Finish(accepted->Reply);
  EXPECT_TRUE(session.has_value());
  return {std::move(*session), std::move(accepted->Session)};
}

Key RandomKey() {
  // libsodium has to be initialised before its random generator is used.
  base::EnsureSodium();
  Key k;
  randombytes_buf(k.data(), k.size());
  return k;
}

// A sender and two receivers with the same keys, to compare two ways of
// opening the same frames.
struct Trio {
  // Members are initialised in declaration order, so the keys must stay above the sessions built
  // from them. Each receiver keeps its own replay state: a frame opened by one is still new to the
  // other.
  Key c2s = RandomKey(), s2c = RandomKey();
  Session sender{kSid, c2s, s2c, kMagic, Role::Client};
  Session a{kSid, c2s, s2c, kMagic, Role::Server};
  Session b{kSid, c2s, s2c, kMagic, Role::Server};
};

// Lengths run from 0 to 1499: i = 0 gives an empty payload and i = 10 gives 370 bytes. Payloads of
// four bytes or more begin with i itself, which lets a receiver tell which one arrived and rebuild
// it for comparison.
Bytes PayloadFor(std::uint32_t i) {
  Bytes p(i * 37 % 1500);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<std::uint8_t>(i + k);
  if (p.size() >= 4) base::PutUint32(p.data(), i);
  return p;
}

std::uint64_t SeqOf(const Bytes& frame) { return *FrameSeq(frame); }

// An authentic frame of the client-to-server direction whose padding byte is
// out of range, sealed by hand with the direction's traffic key.
Bytes BadlyPaddedFrame(const Key& c2s, std::uint64_t seq) {
  const Key key = *ratchetNext(c2s.span(), 0);
  Bytes plain(64, 0);
  // The first byte claims 64 bytes of padding, but only 63 follow it in the 64-byte plaintext.
  plain[0] = 64;
  Bytes frame(frameOverhead + plain.size() + tagSize);
  frame[0] = kMagic[0];
  frame[1] = kMagic[1];
  base::PutUint64(frame.data() + 2, kSid);
  base::PutUint16(frame.data() + 10, static_cast<std::uint16_t>(plain.size() + tagSize));
  // Only the sequence part of the nonce is filled in; its prefix stays zero. The nonce travels in
  // the frame, so the receiver still opens it with the same one.
  base::PutUint64(frame.data() + HeaderSize + noncePrefixSize, seq);
  // The header is the associated data, so all its fields must be written before this call or the
  // tag would not match.
  crypto_aead_xchacha20poly1305_ietf_encrypt(frame.data() + frameOverhead, nullptr, plain.data(), plain.size(),
                                             frame.data(), HeaderSize, nullptr, frame.data() + HeaderSize,
                                             key.data());
  return frame;
}

std::vector<Bytes> PackMany(Session& s, std::uint32_t count) {
  std::vector<Bytes> frames;
  std::uint32_t i = 0;
  while (i < count) {
    // Mixes both ways of packing: in each 200 payloads the first 64 go as two batches of 32 and
    // the other 136 one by one. The second condition keeps a batch from running past count.
    if (i % 200 < 64 && count - i >= 32) {
      std::vector<Bytes> batch;
      for (std::uint32_t k = 0; k < 32; ++k) batch.push_back(PayloadFor(i + k));
      auto packed = s.PackBatch(batch);
      EXPECT_TRUE(packed.has_value());
      for (auto& f : *packed) frames.push_back(std::move(f));
      i += 32;
    } else {
      auto f = s.Pack(PayloadFor(i));
      EXPECT_TRUE(f.has_value());
      frames.push_back(std::move(*f));
      ++i;
    }
  }
  return frames;
}

// Delivers frames reordered within blocks, with replays, tampered copies and
// short frames mixed in; checks each error and that every payload arrives
// exactly once.
void DeliverThroughHostilePath(std::vector<Bytes> frames, Session& receiver) {
  std::mt19937 rng(99);
  constexpr std::size_t kBlock = 64;
  for (std::size_t at = 0; at < frames.size(); at += kBlock) {
    // A frame moves at most 63 places, so reordering alone must not make the receiver refuse it as
    // too old.
    std::shuffle(frames.begin() + at, frames.begin() + std::min(frames.size(), at + kBlock), rng);
  }

  struct Expect {
    Bytes frame;
    base::Error err;  // empty: a payload
  };
  std::vector<Expect> wire;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    if (i % 97 == 5) {
      Bytes bad = f;
      // Tampering rotates through three places: i = 5 hits the magic, i = 102 the length field,
      // and i = 199 a byte behind the 12-byte header, where only authentication can notice.
      const std::size_t pos = (i / 97) % 3 == 0 ? 1 : (i / 97) % 3 == 1 ? 11 : 12 + i % (f.size() - 12);
      bad[pos] ^= 0x40;
      // The tampered copy goes ahead of the real frame, which must still open: a refused frame may
      // not use up the number of a good one.
      wire.push_back({bad, pos < 2 ? ErrInvalidMagic : pos < 12 ? ErrMalformed : ErrAuthFailed});
    }
    // Cuts the frame to between 20 and 35 bytes.
    if (i % 211 == 7) wire.push_back({Bytes(f.begin(), f.begin() + 20 + i % 16), ErrShortFrame});
    wire.push_back({f, {}});
    // The frame ten places back is already on the wire, so this copy is the second to arrive; i =
    // 104 repeats frame 94.
    if (i % 101 == 3 && i >= 10) wire.push_back({frames[i - 10], ErrReplay});
  }

  std::map<std::uint32_t, int> got;
  auto check = [&](const Expect& e, const base::Error& err, const Bytes& payload) {
    ASSERT_EQ(err, e.err) << (err ? err.Message() : "no error") << " for frame of " << e.frame.size() << " bytes";
    if (err) return;
    // Payloads under four bytes carry no number, so they are checked for their error only and left
    // out of the count.
    const std::uint32_t id = payload.size() >= 4 ? base::Uint32(payload.data()) : 0;
    if (payload.size() >= 4) {
      EXPECT_EQ(payload, PayloadFor(id));
      ++got[id];
    }
  };
  // Alternate single calls and batches of 32.
  for (std::size_t at = 0; at < wire.size();) {
    // Positions 0 to 31 go singly, 32 to 63 as one batch, 64 to 95 singly again, so single calls
    // and batches share one replay state.
    if ((at / 32) % 2 == 0) {
      auto r = receiver.Unpack(wire[at].frame);
      check(wire[at], r ? base::Error{} : r.error(), r ? r->Payload : Bytes{});
      ++at;
    } else {
      const std::size_t end = std::min(wire.size(), at + 32);
      std::vector<Bytes> batch;
      for (std::size_t k = at; k < end; ++k) batch.push_back(wire[k].frame);
      auto results = receiver.UnpackBatch(batch);
      for (std::size_t k = at; k < end; ++k) check(wire[k], results[k - at].Err, results[k - at].Payload);
      at = end;
    }
  }
  std::size_t withId = 0;
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    if (PayloadFor(i).size() < 4) continue;
    ++withId;
    // Looking up a missing number adds it with a count of 0, which fails here. The size check
    // after the loop then catches numbers that were never sent.
    EXPECT_EQ(got[i], 1) << "payload " << i;
  }
  EXPECT_EQ(got.size(), withId);
  // The oldest frames have left the window by now.
  EXPECT_EQ(receiver.Unpack(frames.front()).error(), ErrReplay);
}

TEST(Session, TenThousandFramesEachWayThroughAHostilePath) {
  Peers p = Handshake();
  constexpr std::uint32_t kFrames = 10000;
  std::vector<Bytes> up = PackMany(*p.client, kFrames);
  std::vector<Bytes> down = PackMany(*p.server, kFrames);
  ASSERT_EQ(up.size(), kFrames);
  for (const Bytes& f : up) ASSERT_EQ((f.size() - frameOverhead - tagSize) % PaddingBucket, 0u);
  DeliverThroughHostilePath(std::move(up), *p.server);
  DeliverThroughHostilePath(std::move(down), *p.client);
}

TEST(Session, SequenceNumbersAreConsecutiveAndNeverReused) {
  Peers p = Handshake();
  EXPECT_EQ(SeqOf(*p.client->Pack({})), 0u);
  EXPECT_EQ(SeqOf(*p.client->Pack({})), 1u);
  auto batch = p.client->PackBatch(std::vector<Bytes>(3));
  ASSERT_TRUE(batch.has_value());
  std::vector<std::uint64_t> seqs;
  for (const Bytes& f : *batch) seqs.push_back(SeqOf(f));
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{2, 3, 4}));

  // A batch with one payload over the limit gives no frames; its numbers are gone.
  std::vector<Bytes> payloads(7, Bytes(10));
  payloads[4].resize(65472);
  // Numbers 0 to 4 are used by now. The failed batch takes 5 to 11, so the next frame has 12; the
  // failed single call takes 13, so the one after it has 14.
  auto failed = p.client->PackBatch(payloads);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ErrPayloadTooBig);
  EXPECT_EQ(SeqOf(*p.client->Pack({})), 12u);
  EXPECT_EQ(p.client->Pack(Bytes(65472)).error(), ErrPayloadTooBig);
  EXPECT_EQ(SeqOf(*p.client->Pack({})), 14u);
  EXPECT_TRUE(p.client->PackBatch(std::vector<Bytes>{})->empty());
}

// Batches packed into kept buffers reuse them and open like any others; a
// shorter batch after a longer one leaves no frames of the first behind.
TEST(Session, PackBatchIntoReusesTheCallersFrames) {
  Peers p = Handshake();
  std::vector<Bytes> payloads;
  for (std::uint32_t i = 0; i < 16; ++i) payloads.push_back(PayloadFor(i));
  std::vector<std::span<const std::uint8_t>> views(payloads.begin(), payloads.end());
  std::vector<Bytes> frames;
  // An empty error means success, hence ASSERT_FALSE on these calls.
  ASSERT_FALSE(p.client->PackBatchInto(views, frames));
  std::vector<const std::uint8_t*> buffers;
  for (const Bytes& f : frames) buffers.push_back(f.data());

  ASSERT_FALSE(p.client->PackBatchInto(views, frames));
  ASSERT_EQ(frames.size(), 16u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The payloads are the same as in the first call, so each frame needs the same size and its
    // old buffer is large enough.
    EXPECT_EQ(frames[i].data(), buffers[i]) << "frame " << i << " was reallocated";
    auto opened = p.server->Unpack(frames[i]);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    EXPECT_EQ(opened->Payload, payloads[i]);
  }

  ASSERT_FALSE(p.client->PackBatchInto(std::span(views).first(5), frames));
  EXPECT_EQ(frames.size(), 5u);
}

// Sessions come and go with fresh keys on the same threads (the batch
// helpers among them), often in the memory of the one before: frames of a
// new session must be sealed under its own keys alone.
TEST(Session, ANewSessionSealsOnlyUnderItsOwnKeys) {
  setMaxProcs(4);
  Key oldC2S = RandomKey(), oldS2C = RandomKey();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const Key c2s = RandomKey(), s2c = RandomKey();
    std::vector<Bytes> payloads;
    for (std::uint32_t i = 0; i < 32; ++i) payloads.push_back(Bytes(i % 2 ? 1400 : 100, static_cast<std::uint8_t>(i)));
    std::vector<Bytes> frames;
    {
      // The sender lives only in this block, so its memory is free for the session of a later
      // round.
      auto sender = std::make_unique<Session>(kSid, c2s, s2c, kMagic, Role::Client);
      auto batch = sender->PackBatch(payloads);
      ASSERT_TRUE(batch.has_value());
      frames = std::move(*batch);
      frames.push_back(*sender->Pack(payloads[1]));
    }
    std::vector<Bytes> want = payloads;
    want.push_back(payloads[1]);
    // Both receivers share the session id and magic with the sender and differ in keys alone, so
    // the stale one can refuse only at authentication. Its keys are those of the round before, or
    // random ones in the first round.
    Session stale(kSid, oldC2S, oldS2C, kMagic, Role::Server);
    Session fresh(kSid, c2s, s2c, kMagic, Role::Server);
    for (const UnpackResult& r : stale.UnpackBatch(frames)) EXPECT_EQ(r.Err, ErrAuthFailed);
    const auto opened = fresh.UnpackBatch(frames);
    ASSERT_EQ(opened.size(), want.size());
    for (std::size_t i = 0; i < opened.size(); ++i) {
      ASSERT_FALSE(opened[i].Err) << i << ": " << opened[i].Err.Message();
      EXPECT_EQ(opened[i].Payload, want[i]);
    }
    oldC2S = c2s;
    oldS2C = s2c;
  }
  setMaxProcs(0);
}

TEST(Session, UnpackBatchKeepsEachFramesOutcome) {
  Peers p = Handshake();
  std::vector<Bytes> frames;
  // Numbers from 10 on give payloads of 370 to 518 bytes, so an empty payload in a result can only
  // mean a refused frame.
  for (std::uint32_t i = 0; i < 5; ++i) frames.push_back(*p.client->Pack(PayloadFor(i + 10)));
  // The repeat of frames[0] sits in the same batch as the first copy, so it must be caught
  // although no earlier call accepted that number.
  std::vector<Bytes> batch = {frames[0], frames[1], frames[0], frames[2], Bytes(20, 0), frames[3], frames[4]};
  auto results = p.server->UnpackBatch(batch);
  ASSERT_EQ(results.size(), batch.size());
  const base::Error want[] = {{}, {}, ErrReplay, {}, ErrShortFrame, {}, {}};
  const int payload[] = {0, 1, -1, 2, -1, 3, 4};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].Err, want[i]);
    if (payload[i] >= 0) {
      EXPECT_EQ(results[i].Payload, PayloadFor(payload[i] + 10));
      EXPECT_EQ(results[i].SessionID, kSid);
    } else {
      EXPECT_TRUE(results[i].Payload.empty());
      EXPECT_EQ(results[i].SessionID, 0u);
    }
  }
  EXPECT_TRUE(p.server->UnpackBatch(std::vector<Bytes>{}).empty());
}

// A mix of good, replayed, stale, tampered, short, badly padded and foreign
// frames, opened as one batch by one receiver, one by one by another and in
// runs of 32 into one kept set of results by a third (so each run finds the
// outcomes of the one before in its results), on many processors and on one.
TEST(Session, UnpackBatchEqualsUnpackOneByOne) {
  for (int procs : {0, 1}) {
    SCOPED_TRACE(procs);
    setMaxProcs(procs);
    Trio t;
    Trio other;
    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < 5000; ++i) frames.push_back(*t.sender.Pack(PayloadFor(i)));
    std::vector<Bytes> mix;
    std::mt19937 rng(7);
    for (std::uint32_t i = 0; i < 400; ++i) {
      switch (i % 9) {
        case 0:
          mix.push_back(frames[rng() % frames.size()]);  // anywhere: new, repeat or stale
          break;
        case 1: {
          // The flipped bit may land in any field, so the error differs from frame to frame; the
          // test therefore compares receivers instead of naming the error.
          Bytes bad = frames[4000 + i];
          bad[rng() % bad.size()] ^= 0x10;
          mix.push_back(bad);
          break;
        }
        case 2:
          mix.push_back(Bytes(frames[i].begin(), frames[i].begin() + 30));
          break;
        case 3:
          // Same session id and magic but other keys, with sequence numbers counting from 0.
          mix.push_back(*other.sender.Pack(PayloadFor(i)));
          break;
        case 4:  // bad padding at a fresh number, or again (a replay)
          // Odd i uses its own number and even i the one nine before: i = 13 seals number 6013 and
          // i = 22 seals it again. For i = 4 the unsigned arithmetic wraps around to 5995.
          mix.push_back(BadlyPaddedFrame(t.c2s, 6000 + (i % 2 ? i : i - 9)));
          break;
        default:
          mix.push_back(frames[4000 + i]);
      }
    }
    auto batch = t.a.UnpackBatch(mix);
    ASSERT_EQ(batch.size(), mix.size());
    std::map<std::string, int> outcomes;
    // Counts the outcomes by message to make sure the mix really holds each kind; otherwise the
    // comparison below could pass without testing them.
    for (const auto& r : batch) ++outcomes[r.Err ? r.Err.Message() : "ok"];
    // The default branch alone contributes 176 of the 400 frames.
    EXPECT_GT(outcomes["ok"], 150);
    for (const base::Error& e : {ErrReplay, ErrMalformed, ErrAuthFailed, ErrShortFrame}) {
      EXPECT_GT(outcomes[e.Message()], 0) << e.Message();
    }
    Session c(kSid, t.c2s, t.s2c, kMagic, Role::Server);
    std::vector<UnpackResult> runs;
    std::vector<UnpackResult> kept;
    const std::vector<std::span<const std::uint8_t>> views(mix.begin(), mix.end());
    // The 400 frames make twelve runs of 32 and a last one of 16, so the kept results must also
    // shrink; leftovers would make runs too long.
    for (std::size_t from = 0; from < views.size(); from += 32) {
      c.UnpackBatchInto(std::span(views).subspan(from, std::min<std::size_t>(32, views.size() - from)), kept);
      // Copies rather than moves, so that kept still holds the old payloads when the next run
      // writes into it.
      for (UnpackResult& r : kept) runs.push_back(r);
    }
    ASSERT_EQ(runs.size(), mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) {
      // This receiver must see the frames in the same order as the batch, since what it accepted
      // before decides which later ones are replays.
      auto single = t.b.Unpack(mix[i]);
      const base::Error want = single ? base::Error{} : single.error();
      for (const std::vector<UnpackResult>* opened : {&batch, &runs}) {
        const UnpackResult& r = (*opened)[i];
        ASSERT_EQ(r.Err, want) << i;
        EXPECT_EQ(r.Payload, single ? single->Payload : Bytes{}) << i;
        EXPECT_EQ(r.SessionID, single ? single->SessionID : 0u) << i;
      }
    }
    setMaxProcs(0);
  }
}

TEST(Session, BaseKeysOfADirectionAreWipedAtFirstUse) {
  Peers p = Handshake();
  EXPECT_FALSE(SessionTestPeer::SendBaseWiped(*p.client));
  EXPECT_FALSE(SessionTestPeer::RecvBaseWiped(*p.server));
  const Bytes frame = *p.client->Pack(Bytes{1});
  EXPECT_TRUE(SessionTestPeer::SendBaseWiped(*p.client));
  // Wiping goes by direction: packing uses up the client's sending base and leaves its receiving
  // one alone.
  EXPECT_FALSE(SessionTestPeer::RecvBaseWiped(*p.client));
  ASSERT_TRUE(p.server->Unpack(frame).has_value());
  EXPECT_TRUE(SessionTestPeer::RecvBaseWiped(*p.server));
  EXPECT_TRUE(SessionTestPeer::SessionKeysKept(*p.client));
  EXPECT_TRUE(SessionTestPeer::SessionKeysKept(*p.server));
}

TEST(Session, ManyThreadsPackAndUnpackAtOnce) {
  Peers p = Handshake();
  constexpr int kThreads = 4;
  // Threads open frames in any interleaving, so the replay window has to span all 2400 numbers;
  // with larger counts a slow thread's frames could be refused as too old.
  constexpr std::uint32_t kPerThread = 600;
  std::vector<std::vector<Bytes>> sent(kThreads);
  {
    // The threads join when this block ends, so sent is complete before the openers read it. Each
    // thread writes only its own element, which needs no lock.
    std::vector<std::jthread> packers;
    for (int t = 0; t < kThreads; ++t) {
      packers.emplace_back([&, t] {
        for (std::uint32_t i = 0; i < kPerThread; i += 40) {
          std::vector<Bytes> payloads;
          for (std::uint32_t k = 0; k < 40; ++k) payloads.push_back(PayloadFor(t * kPerThread + i + k));
          // Of the 15 groups of 40 payloads in each thread, eight go as batches and seven frame by
          // frame, so both kinds of call compete for sequence numbers.
          if (i % 80 == 0) {
            auto frames = p.client->PackBatch(payloads);
            for (auto& f : *frames) sent[t].push_back(std::move(f));
          } else {
            for (auto& pl : payloads) sent[t].push_back(*p.client->Pack(pl));
          }
        }
      });
    }
  }
  std::vector<int> accepted(kThreads, 0);
  {
    std::vector<std::jthread> openers;
    for (int t = 0; t < kThreads; ++t) {
      openers.emplace_back([&, t] {
        std::vector<Bytes> batch;
        for (std::size_t i = 0; i < sent[t].size(); ++i) {
          if (t % 2 == 0) {
            if (p.server->Unpack(sent[t][i])) ++accepted[t];
            continue;
          }
          batch.push_back(sent[t][i]);
          // Odd threads open batches of 32; the second condition flushes the rest, as 600 frames
          // make 18 full batches and one of 24.
          if (batch.size() == 32 || i + 1 == sent[t].size()) {
            for (const auto& r : p.server->UnpackBatch(batch)) accepted[t] += r.Err ? 0 : 1;
            batch.clear();
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(accepted[t], static_cast<int>(kPerThread)) << t;
}

}  // namespace
}  // namespace tamrel::protocol
