/*
 * Seals payloads into frames and opens them again, each frame being a header, a nonce prefix, a
 * sequence number and the sealed bytes. Sealing uses one subkey, derived at construction from the
 * engine's own prefix. Opening checks the frame's shape, then uses the remembered subkey for the
 * sender's prefix or derives one, and UnpackInto consults the replay window only once the tag has
 * verified. The peer subkey is shared between concurrent opens through an atomic pointer that is
 * set at most once and freed with the engine.
 */
#include "protocol/engine.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "protocol/aead.h"
#include "protocol/errors.h"
#include "protocol/key_schedule.h"
#include "protocol/random.h"

namespace tamrel::protocol {

namespace {

// Two magic bytes and eight of session ID come first.
constexpr std::size_t kLengthOffset = 10;
constexpr std::size_t kPrefixOffset = HeaderSize;
constexpr std::size_t kSeqOffset = HeaderSize + noncePrefixSize;

// Neither this nor frameSeqBytes checks bounds; the caller must already know that the frame holds
// the whole overhead.
std::span<const std::uint8_t, noncePrefixSize> framePrefix(std::span<const std::uint8_t> frame) {
  return std::span<const std::uint8_t, noncePrefixSize>(frame.data() + kPrefixOffset, noncePrefixSize);
}
std::span<const std::uint8_t, nonceSeqSize> frameSeqBytes(std::span<const std::uint8_t> frame) {
  return std::span<const std::uint8_t, nonceSeqSize>(frame.data() + kSeqOffset, nonceSeqSize);
}

}  // namespace

// Never changed once published through peer_, so threads may read it without a lock.
struct ProtocolEngine::PeerSubkey {
  PeerSubkey(std::span<const std::uint8_t, noncePrefixSize> from, const Key& subkey) : key(subkey) {
    std::copy(from.begin(), from.end(), prefix.begin());
  }
  std::array<std::uint8_t, noncePrefixSize> prefix{};
  ChaChaKey key;
};

// sealKey_ is derived from key_, so key_ must be declared before it in the class. The prefix
// parameter is used there because prefix_ is filled only in the body.
ProtocolEngine::ProtocolEngine(std::span<const std::uint8_t, 32> key, MagicBytes magic,
                               std::span<const std::uint8_t, noncePrefixSize> prefix)
    : key_(key), magic_(magic), sealKey_(hchacha20Subkey(key_, prefix)), recv_(NewReplayWindow(DefaultWindowSize)) {
  std::copy(prefix.begin(), prefix.end(), prefix_.begin());
}

// No open may still be running, since it could be using the key inside this object.
ProtocolEngine::~ProtocolEngine() { delete peer_.load(std::memory_order_acquire); }

base::Result<std::unique_ptr<ProtocolEngine>> NewProtocolEngine(std::span<const std::uint8_t> key, MagicBytes magic) {
  // Must come before first<32>(), which is undefined on a shorter span.
  if (key.size() != Key::size()) return base::Fail(ErrInvalidKeySize);
  std::array<std::uint8_t, noncePrefixSize> prefix;
  if (base::Error err = fillRandom(prefix)) return base::Fail(err);
  return std::unique_ptr<ProtocolEngine>(new ProtocolEngine(key.first<32>(), magic, prefix));
}

base::Result<std::vector<std::uint8_t>> ProtocolEngine::PackWithSeq(std::uint64_t sessionID, std::uint64_t seq,
                                                                    std::span<const std::uint8_t> payload) const {
  std::vector<std::uint8_t> frame;
  if (base::Error err = PackWithSeqInto(sessionID, seq, payload, frame)) return base::Fail(err);
  return frame;
}

// The caller must not repeat seq on one engine: prefix and subkey are fixed, so a repeat would
// reuse the nonce. The payload must not lie inside frame, which is resized before the payload is
// read.
base::Error ProtocolEngine::PackWithSeqInto(std::uint64_t sessionID, std::uint64_t seq,
                                            std::span<const std::uint8_t> payload,
                                            std::vector<std::uint8_t>& frame) const {
  const std::size_t padLen = paddingLengthFor(payload.size());
  // One byte precedes the payload. With 100 payload bytes and 20 of padding, n is 121, and a
  // 16-byte tag makes the length field 137.
  const std::size_t n = payload.size() + 1 + padLen;
  if (n + tagSize > maxSealedLen) {
    frame.clear();
    return ErrPayloadTooBig;
  }

  // The plaintext is built where its ciphertext goes and sealed over itself,
  // so no copy of it is left anywhere once the frame is sealed.
  frame.resize(frameOverhead + n + tagSize);
  std::uint8_t* f = frame.data();
  const std::span<std::uint8_t> plaintext(f + frameOverhead, n);
  if (base::Error err = writePlaintext(plaintext, payload, padLen)) {
    // Clearing a vector does not erase its memory, so a partly written plaintext is wiped first.
    base::Wipe(plaintext);
    frame.clear();
    return err;
  }
  // Header and sequence number must be complete before sealing, which authenticates the former and
  // reads its nonce from the latter.
  f[0] = magic_[0];
  f[1] = magic_[1];
  base::PutUint64(f + 2, sessionID);
  base::PutUint16(f + kLengthOffset, static_cast<std::uint16_t>(n + tagSize));
  std::memcpy(f + kPrefixOffset, prefix_.data(), noncePrefixSize);
  base::PutUint64(f + kSeqOffset, seq);
  sealKey_.seal(frameSeqBytes(frame), std::span(f, HeaderSize), plaintext, plaintext.data());
  return {};
}

// The acquire load pairs with the exchange in rememberPeerSubkey, so a non-null pointer leads to a
// fully built prefix and key.
const ChaChaKey* ProtocolEngine::knownPeerKey(std::span<const std::uint8_t, noncePrefixSize> prefix) const {
  const PeerSubkey* known = peer_.load(std::memory_order_acquire);
  if (known != nullptr && std::memcmp(known->prefix.data(), prefix.data(), noncePrefixSize) == 0) return &known->key;
  return nullptr;
}

// The first prefix stored stays for the engine's life. Frames under another prefix still open, but
// derive their subkey each time. A thread that loses the race deletes its own copy.
void ProtocolEngine::rememberPeerSubkey(std::span<const std::uint8_t, noncePrefixSize> prefix,
                                        const Key& subkey) const {
  if (peer_.load(std::memory_order_acquire) != nullptr) return;
  auto* fresh = new PeerSubkey(prefix, subkey);
  PeerSubkey* expected = nullptr;
  if (!peer_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

base::Result<FrameInfo> ProtocolEngine::openFrameInto(std::span<const std::uint8_t> frame,
                                                      std::vector<std::uint8_t>& plaintext) const {
  if (frame.size() < frameOverhead + 1) return base::Fail(ErrShortFrame);
  if (!constantTimeEqual(frame.first(2), magic_)) return base::Fail(ErrInvalidMagic);
  const std::size_t sealedLen = base::Uint16(frame.data() + kLengthOffset);
  // An exact match refuses both truncated frames and trailing bytes.
  if (frame.size() != sealedLen + frameOverhead) return base::Fail(ErrMalformed);
  // Too short to hold a tag: nothing can authenticate it.
  if (sealedLen < tagSize) return base::Fail(ErrAuthFailed);

  const auto prefix = framePrefix(frame);
  const auto nonceTail = frameSeqBytes(frame);
  const auto aad = frame.first(HeaderSize);
  const auto sealed = frame.subspan(frameOverhead);
  // The check above keeps this from wrapping below zero; a sealed length of 137 gives 121 bytes.
  plaintext.resize(sealedLen - tagSize);
  bool authentic = false;
  if (const ChaChaKey* known = knownPeerKey(prefix)) {
    authentic = known->open(nonceTail, aad, sealed, plaintext.data());
  } else {
    const Key fresh = hchacha20Subkey(key_, prefix);
    authentic = openChaCha20Poly1305(fresh, nonceTail, aad, sealed, plaintext.data());
    // Only an authenticated frame may fill the single slot, or a forged prefix could occupy it for
    // good.
    if (authentic) rememberPeerSubkey(prefix, fresh);
  }
  if (!authentic) {
    plaintext.clear();
    return base::Fail(ErrAuthFailed);
  }
  // Both numbers are now authenticated, the session ID as header data and the sequence number as
  // part of the nonce.
  return FrameInfo{base::Uint64(frame.data() + 2), base::Uint64(frame.data() + kSeqOffset)};
}

base::Result<OpenedFrame> ProtocolEngine::openFrame(std::span<const std::uint8_t> frame) const {
  OpenedFrame out;
  auto info = openFrameInto(frame, out.Plaintext);
  if (!info) return base::Fail(info.error());
  out.SessionID = info->SessionID;
  out.Seq = info->Seq;
  return out;
}

base::Result<DecodedPlaintext> ProtocolEngine::acceptOpened(std::uint64_t seq,
                                                            std::span<const std::uint8_t> plaintext) {
  if (!recv_->Check(seq)) return base::Fail(ErrReplay);
  return decodePlaintext(plaintext);
}

// The returned payload points into plaintext, so it is valid only until that buffer is changed or
// reused.
base::Result<UnpackedView> ProtocolEngine::UnpackInto(std::span<const std::uint8_t> frame,
                                                      std::vector<std::uint8_t>& plaintext) {
  auto info = openFrameInto(frame, plaintext);
  if (!info) return base::Fail(info.error());
  auto decoded = acceptOpened(info->Seq, plaintext);
  if (!decoded) return base::Fail(decoded.error());
  return UnpackedView{info->SessionID, decoded->payload};
}

base::Result<Unpacked> ProtocolEngine::Unpack(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> plaintext;
  auto view = UnpackInto(frame, plaintext);
  if (!view) return base::Fail(view.error());
  const std::size_t len = view->Payload.size();
  // Drops the leading byte, then the padding, reusing the buffer: 121 bytes become 120, then 100
  // for a 100-byte payload.
  plaintext.erase(plaintext.begin());
  plaintext.resize(len);
  return Unpacked{view->SessionID, std::move(plaintext)};
}

}  // namespace tamrel::protocol
