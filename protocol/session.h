// Session: one established tunnel session. It numbers the frames it sends,
// holds one engine per direction (made at first use from the direction's
// traffic key) and seals and opens frames one at a time or in batches that
// use several processors while giving exactly what single calls would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/cache_line.h"
#include "base/error.h"
#include "protocol/engine.h"
#include "protocol/frame.h"
#include "protocol/secret.h"

namespace tamrel::protocol {

// key(generation) of a direction, from its base key: HKDF-SHA256 without salt,
// info = the ratchet prefix ‖ generation (8 bytes, big-endian).
base::Result<Key> ratchetNext(std::span<const std::uint8_t, 32> key, std::uint64_t generation);

// The outcome of one frame of UnpackBatch; when Err is set the rest is empty.
struct UnpackResult {
  std::uint64_t SessionID = 0;
  std::vector<std::uint8_t> Payload;
  base::Error Err;
};

// Which side of the handshake a session belongs to: the client sends with the
// client-to-server key, the server with the server-to-client key.
enum class Role { Client, Server };

// The lazily built engine of one direction.
class engineSet {
 public:
  engineSet(const Key& base, MagicBytes magic) : base_(base), magic_(magic) {}

  // The engine, made (and the base key wiped) on first use.
  base::Result<ProtocolEngine*> lookup();
  // lookup, then commit: the send side's way to its engine.
  base::Result<ProtocolEngine*> engineFor();
  void commit();
  // Whether a frame was already committed, so another commit changes nothing.
  bool commitNoopHint();

 private:
  std::mutex mu_;
  Key base_;
  MagicBytes magic_;
  std::unique_ptr<ProtocolEngine> engine_;  // generation 0, the only one
  bool sealed_ = false;

  friend struct SessionTestPeer;
};

class Session {
 public:
  // Base keys as the handshake derived them; role decides which one sends.
  Session(std::uint64_t id, const Key& clientToServer, const Key& serverToClient, MagicBytes magic,
          Role role = Role::Client);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::uint64_t ID() const { return id_; }
  const MagicBytes& magic() const { return magic_; }

  // Seals one payload with the next sequence number (used even on failure).
  base::Result<std::vector<std::uint8_t>> Pack(std::span<const std::uint8_t> payload);
  // The same into a reused buffer: frame is resized to the frame.
  base::Error PackInto(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& frame);

  base::Result<Unpacked> Unpack(std::span<const std::uint8_t> frame);
  // The same, decrypting into a reused buffer; the payload views into it.
  base::Result<UnpackedView> UnpackInto(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& plaintext);

  // Frames in input order with consecutive sequence numbers, or the first
  // failure in input order and no frames (the numbers stay used).
  base::Result<std::vector<std::vector<std::uint8_t>>> PackBatch(std::span<const std::span<const std::uint8_t>> payloads);
  base::Result<std::vector<std::vector<std::uint8_t>>> PackBatch(const std::vector<std::vector<std::uint8_t>>& payloads);
  // The same into reused buffers: frames is resized to the batch and each
  // frame's buffer keeps its room, so a caller that keeps frames from batch
  // to batch allocates nothing once warm. On failure frames holds no
  // complete batch.
  base::Error PackBatchInto(std::span<const std::span<const std::uint8_t>> payloads,
                            std::vector<std::vector<std::uint8_t>>& frames);

  // One result per frame, in input order, equal to Unpack on each in turn.
  std::vector<UnpackResult> UnpackBatch(std::span<const std::span<const std::uint8_t>> frames);
  std::vector<UnpackResult> UnpackBatch(const std::vector<std::vector<std::uint8_t>>& frames);
  // The same into reused results: results is resized to the batch and each
  // payload keeps its room, so a caller that keeps results from batch to
  // batch allocates nothing once warm.
  void UnpackBatchInto(std::span<const std::span<const std::uint8_t>> frames, std::vector<UnpackResult>& results);

 private:
  // Reserves n consecutive sequence numbers; gives the first.
  std::uint64_t allocSeqs(std::uint64_t n);

  // The sender and the reader run on their own processors and take their
  // direction's locks for every frame, so the numbering and each engine
  // set sit on cache lines of their own: a lock on a line that the other
  // direction writes would move between the processors with each frame.
  const std::uint64_t id_;
  const MagicBytes magic_;
  const Key txBase_;
  const Key rxBase_;
  alignas(base::kCacheLine) std::mutex mu_;
  std::uint64_t seq_ = 0;
  alignas(base::kCacheLine) engineSet tx_;
  alignas(base::kCacheLine) engineSet rx_;

  friend struct SessionTestPeer;
};

}  // namespace tamrel::protocol
