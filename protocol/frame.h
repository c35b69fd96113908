// The data frame: a 12-byte clear header (magic, session ID, length) that is
// also the additional data, the 24-byte nonce (the sealing engine's prefix,
// then the sequence number), and the XChaCha20-Poly1305 ciphertext of the
// padded plaintext with its tag. Plaintext = padLen ‖ payload ‖ padLen random
// bytes, a multiple of 64 bytes, so frame sizes leak little of packet sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace tamrel::protocol {

using MagicBytes = std::array<std::uint8_t, 2>;

inline constexpr std::size_t HeaderSize = 12;
inline constexpr std::size_t noncePrefixSize = 16;
inline constexpr std::size_t nonceSeqSize = 8;
inline constexpr std::size_t nonceSize = noncePrefixSize + nonceSeqSize;  // 24
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t PaddingBucket = 64;
inline constexpr std::size_t MaxPadding = PaddingBucket - 1;
// Header and nonce: where the ciphertext starts.
inline constexpr std::size_t frameOverhead = HeaderSize + nonceSize;  // 36
// The length field holds plaintext + tag and is 16 bits wide.
inline constexpr std::size_t maxSealedLen = 65535;
inline constexpr std::size_t MaxPayload = (maxSealedLen - tagSize) / PaddingBucket * PaddingBucket - 1;  // 65471

static_assert(MaxPayload == 65471);

// padLen for a payload: (64 − (len + 1) mod 64) mod 64.
constexpr std::size_t paddingLengthFor(std::size_t payloadLen) {
  return (PaddingBucket - (payloadLen + 1) % PaddingBucket) % PaddingBucket;
}
constexpr std::size_t plaintextLengthFor(std::size_t payloadLen) {
  return payloadLen + 1 + paddingLengthFor(payloadLen);
}
// The whole frame of a payload (no limit check).
constexpr std::size_t FrameSizeFor(std::size_t payloadLen) {
  return frameOverhead + plaintextLengthFor(payloadLen) + tagSize;
}

// Builds the plaintext in dest (exactly payload + 1 + padLen bytes): padLen,
// the payload, then padLen bytes from the buffered random source, whose
// failure is returned.
base::Error writePlaintext(std::span<std::uint8_t> dest, std::span<const std::uint8_t> payload, std::size_t padLen);

struct DecodedPlaintext {
  std::span<const std::uint8_t> payload;
  std::size_t padLen = 0;
};
// The payload of an opened plaintext; ErrMalformed when it is empty, padLen
// is 64 or more, or the plaintext is shorter than padLen + 1.
base::Result<DecodedPlaintext> decodePlaintext(std::span<const std::uint8_t> plaintext);

// The sequence number of a frame (bytes 28..35); none when the frame is shorter
// than the header and nonce.
std::optional<std::uint64_t> FrameSeq(std::span<const std::uint8_t> frame);

}  // namespace tamrel::protocol
