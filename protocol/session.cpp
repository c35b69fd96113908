/*
 * Seals and opens the frames of one session, with a lazily built engine for each direction.
 * Sending takes sequence numbers from a shared counter, then gets the send engine, then seals; a
 * batch takes its numbers as one block and spreads the sealing over several processors. Opening
 * checks that the frame is long enough to hold a number, gets the receive engine, and commits that
 * direction only once the frame has opened. Locks cover the counter and the engine lookup, not the
 * sealing or opening itself.
 */
#include "protocol/session.h"

#include <algorithm>
#include <atomic>

#include "base/bytes.h"
#include "protocol/errors.h"
#include "protocol/key_schedule.h"
#include "protocol/labels.h"
#include "protocol/parallel.h"

namespace tamrel::protocol {

// The generation follows the prefix in the HKDF info, so one base key gives a separate key per
// generation: generation 258 makes the last two info bytes 01 02.
base::Result<Key> ratchetNext(std::span<const std::uint8_t, 32> key, std::uint64_t generation) {
  std::array<std::uint8_t, kRatchetPrefix.size() + 8> info{};
  std::copy(kRatchetPrefix.begin(), kRatchetPrefix.end(), info.begin());
  base::PutUint64(info.data() + kRatchetPrefix.size(), generation);
  return hkdfSHA256(key, {}, info);
}

// The lock makes racing first callers agree on one engine. It is set once and not replaced, so the
// pointer stays good after the lock is released, for as long as this set lives.
base::Result<ProtocolEngine*> engineSet::lookup() {
  std::lock_guard lock(mu_);
  if (engine_) return engine_.get();
  auto key = ratchetNext(base_.span(), 0);
  if (!key) return base::Fail(key.error());
  auto engine = NewProtocolEngine(key->span(), magic_);
  if (!engine) return base::Fail(engine.error());
  engine_ = std::move(*engine);
  // Wiped only after the engine exists: the failure returns above leave the base key whole, so a
  // later call can try again.
  base_.Wipe();
  return engine_.get();
}

base::Result<ProtocolEngine*> engineSet::engineFor() {
  auto engine = lookup();
  // lookup has released mu_ by now; commit takes the same non-recursive mutex, so calling it under
  // that lock would deadlock.
  if (engine) commit();
  return engine;
}

void engineSet::commit() {
  std::lock_guard lock(mu_);
  sealed_ = true;
}

bool engineSet::commitNoopHint() {
  std::lock_guard lock(mu_);
  return sealed_;
}

// The two roles cross the keys, so what one side sends with the other receives with. tx_ and rx_
// read txBase_ and rxBase_, which must therefore stay declared before them.
Session::Session(std::uint64_t id, const Key& clientToServer, const Key& serverToClient, MagicBytes magic, Role role)
    : id_(id),
      magic_(magic),
      txBase_(role == Role::Client ? clientToServer : serverToClient),
      rxBase_(role == Role::Client ? serverToClient : clientToServer),
      tx_(txBase_, magic),
      rx_(rxBase_, magic) {}

// With seq_ at 7, a call for 3 gives 7, stands for 7, 8 and 9, and leaves 10 for the next caller,
// so concurrent senders get disjoint ranges.
std::uint64_t Session::allocSeqs(std::uint64_t n) {
  std::lock_guard lock(mu_);
  const std::uint64_t first = seq_;
  seq_ += n;
  return first;
}

base::Error Session::PackInto(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& frame) {
  // Taken before anything can fail: an error leaves a gap in the numbering instead of giving the
  // number to another payload.
  const std::uint64_t seq = allocSeqs(1);
  auto engine = tx_.engineFor();
  if (!engine) return engine.error();
  return (*engine)->PackWithSeqInto(id_, seq, payload, frame);
}

base::Result<std::vector<std::uint8_t>> Session::Pack(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  if (base::Error err = PackInto(payload, frame)) return base::Fail(err);
  return frame;
}

base::Result<UnpackedView> Session::UnpackInto(std::span<const std::uint8_t> frame,
                                               std::vector<std::uint8_t>& plaintext) {
  // Only the presence of a number is tested here; a short frame is turned away before it can cause
  // the engine to be built.
  if (!FrameSeq(frame)) return base::Fail(ErrShortFrame);
  auto engine = rx_.lookup();
  if (!engine) return base::Fail(engine.error());
  auto view = (*engine)->UnpackInto(frame, plaintext);
  if (!view) return base::Fail(view.error());
  // Reached only by a frame that opened, so rejected input leaves the direction uncommitted.
  rx_.commit();
  return view;
}

base::Result<Unpacked> Session::Unpack(std::span<const std::uint8_t> frame) {
  if (!FrameSeq(frame)) return base::Fail(ErrShortFrame);
  auto engine = rx_.lookup();
  if (!engine) return base::Fail(engine.error());
  auto unpacked = (*engine)->Unpack(frame);
  if (!unpacked) return base::Fail(unpacked.error());
  rx_.commit();
  return unpacked;
}

base::Result<std::vector<std::vector<std::uint8_t>>> Session::PackBatch(
    std::span<const std::span<const std::uint8_t>> payloads) {
  std::vector<std::vector<std::uint8_t>> frames;
  if (base::Error err = PackBatchInto(payloads, frames)) return base::Fail(err);
  return frames;
}

base::Error Session::PackBatchInto(std::span<const std::span<const std::uint8_t>> payloads,
                                   std::vector<std::vector<std::uint8_t>>& frames) {
  const std::size_t n = payloads.size();
  frames.resize(n);
  if (n == 0) return {};
  const std::uint64_t first = allocSeqs(n);
  auto engine = tx_.engineFor();
  if (!engine) return engine.error();

  // The frames are sized here rather than on the helpers: memory that one
  // thread allocates and another frees makes the allocator's arenas contend.
  for (std::size_t i = 0; i < n; ++i) {
    // An oversized payload gets no room here and is left to the sealing call.
    if (payloads[i].size() <= MaxPayload) frames[i].reserve(FrameSizeFor(payloads[i].size()));
  }
  // Kept per thread between batches; the helpers write only their own slots.
  thread_local std::vector<base::Error> errors;
  // Clears what the thread's previous batch left, since a successful frame does not write its
  // slot.
  errors.assign(n, base::Error());
  // Small enough to travel in the batch itself.
  struct sealWork {
    const ProtocolEngine* engine;
    std::uint64_t sessionID, first;
    const std::span<const std::uint8_t>* payloads;
    std::vector<std::uint8_t>* frames;
    // Points into the calling thread's vector; naming the thread_local itself on a helper would
    // reach that helper's own copy.
    base::Error* errors;

    void operator()(std::size_t i) const {
      // Written only on failure: neighbouring slots belong to other runners.
      if (base::Error err = engine->PackWithSeqInto(sessionID, first + i, payloads[i], frames[i])) errors[i] = err;
    }
  };
  parallelFor(static_cast<std::ptrdiff_t>(n), sealWork{*engine, id_, first, payloads.data(), frames.data(), errors.data()});
  // Scanned by index, not by time of failure: if frame 5 fails before frame 2, the error of frame
  // 2 is returned.
  for (const base::Error& err : errors) {
    if (err) return err;
  }
  return {};
}

namespace {

// The spans view the caller's buffers, which must outlive them and keep their storage.
std::vector<std::span<const std::uint8_t>> spansOf(const std::vector<std::vector<std::uint8_t>>& buffers) {
  return {buffers.begin(), buffers.end()};
}

}  // namespace

base::Result<std::vector<std::vector<std::uint8_t>>> Session::PackBatch(
    const std::vector<std::vector<std::uint8_t>>& payloads) {
  return PackBatch(spansOf(payloads));
}

std::vector<UnpackResult> Session::UnpackBatch(const std::vector<std::vector<std::uint8_t>>& frames) {
  return UnpackBatch(spansOf(frames));
}

}  // namespace tamrel::protocol
