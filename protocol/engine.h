// ProtocolEngine seals and opens data frames under one 32-byte key. It knows
// nothing of sessions or directions: the caller hands it the session ID and
// the sequence number of each frame it seals.
//
// The nonce prefix is fixed for the engine's life, so the XChaCha20 subkey
// (HChaCha20 of key and prefix) is derived once, and each frame is sealed with
// IETF ChaCha20-Poly1305 under that subkey and the nonce 0⁴ ‖ sequence number:
// byte for byte the XChaCha20-Poly1305 construction, without its per-frame
// HChaCha20, and for large frames through OpenSSL's vectorised code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "protocol/aead.h"
#include "protocol/frame.h"
#include "protocol/replay_window.h"
#include "protocol/secret.h"

namespace tamrel::protocol {

// An opened frame that passed every check.
struct Unpacked {
  std::uint64_t SessionID = 0;
  std::vector<std::uint8_t> Payload;
};
// The same, with the payload a view into a caller's plaintext buffer.
struct UnpackedView {
  std::uint64_t SessionID = 0;
  std::span<const std::uint8_t> Payload;
};
// A frame after authentication, before the replay and padding checks.
struct FrameInfo {
  std::uint64_t SessionID = 0;
  std::uint64_t Seq = 0;
};
struct OpenedFrame {
  std::uint64_t SessionID = 0;
  std::uint64_t Seq = 0;
  std::vector<std::uint8_t> Plaintext;
};

class ProtocolEngine {
 public:
  ~ProtocolEngine();
  ProtocolEngine(const ProtocolEngine&) = delete;
  ProtocolEngine& operator=(const ProtocolEngine&) = delete;

  // A new frame for the payload. Safe to call from several threads at once.
  base::Result<std::vector<std::uint8_t>> PackWithSeq(std::uint64_t sessionID, std::uint64_t seq,
                                                      std::span<const std::uint8_t> payload) const;
  // The same frame written into frame (resized to fit; its capacity is
  // reused). The plaintext is built and sealed in place there, so payload
  // must not lie inside frame. On failure frame is left empty.
  base::Error PackWithSeqInto(std::uint64_t sessionID, std::uint64_t seq, std::span<const std::uint8_t> payload,
                              std::vector<std::uint8_t>& frame) const;

  // Open, replay check, padding check.
  base::Result<Unpacked> Unpack(std::span<const std::uint8_t> frame);
  // The same, decrypting into plaintext (resized; capacity reused); the
  // payload views into it.
  base::Result<UnpackedView> UnpackInto(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& plaintext);

  // Authentication only (no replay or padding check), for batch opening:
  // checks length, magic, the length field and the tag, in that order.
  base::Result<OpenedFrame> openFrame(std::span<const std::uint8_t> frame) const;
  base::Result<FrameInfo> openFrameInto(std::span<const std::uint8_t> frame,
                                        std::vector<std::uint8_t>& plaintext) const;
  // The checks after openFrame: replay (ErrReplay), then padding (ErrMalformed).
  base::Result<DecodedPlaintext> acceptOpened(std::uint64_t seq, std::span<const std::uint8_t> plaintext);

  const MagicBytes& magic() const { return magic_; }
  std::span<const std::uint8_t, noncePrefixSize> prefix() const { return prefix_; }
  AntiReplay& recv() { return *recv_; }

 private:
  struct PeerSubkey;
  ProtocolEngine(std::span<const std::uint8_t, 32> key, MagicBytes magic,
                 std::span<const std::uint8_t, noncePrefixSize> prefix);
  // The known peer's key when the frame carries its prefix, else null.
  const ChaChaKey* knownPeerKey(std::span<const std::uint8_t, noncePrefixSize> prefix) const;
  void rememberPeerSubkey(std::span<const std::uint8_t, noncePrefixSize> prefix, const Key& subkey) const;

  Key key_;
  MagicBytes magic_;
  std::array<std::uint8_t, noncePrefixSize> prefix_{};
  ChaChaKey sealKey_;
  // The subkey of the peer's prefix, published once its first frame
  // authenticated; the peer's prefix never changes, so later frames reuse it.
  mutable std::atomic<PeerSubkey*> peer_{nullptr};
  std::unique_ptr<AntiReplay> recv_;

  friend base::Result<std::unique_ptr<ProtocolEngine>> NewProtocolEngine(std::span<const std::uint8_t> key,
                                                                        MagicBytes magic);
};

// ErrInvalidKeySize unless the key is exactly 32 bytes. The prefix is drawn
// from the buffered random source (its failure is returned); the window is
// NewReplayWindow(4096).
base::Result<std::unique_ptr<ProtocolEngine>> NewProtocolEngine(std::span<const std::uint8_t> key, MagicBytes magic);

}  // namespace tamrel::protocol
