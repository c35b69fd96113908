/*
 * Writes and parses the padded plaintext, and reads the sequence number from a frame's clear part.
 */
#include "protocol/frame.h"

#include <cstring>

#include "base/bytes.h"
#include "protocol/errors.h"
#include "protocol/random.h"

namespace tamrel::protocol {

base::Error writePlaintext(std::span<std::uint8_t> dest, std::span<const std::uint8_t> payload,
                           std::size_t padLen) {
  // Fits one byte because paddingLengthFor gives at most 63.
  dest[0] = static_cast<std::uint8_t>(padLen);
  if (!payload.empty()) std::memcpy(dest.data() + 1, payload.data(), payload.size());
  return fillRandom(dest.subspan(1 + payload.size(), padLen));
}

base::Result<DecodedPlaintext> decodePlaintext(std::span<const std::uint8_t> plaintext) {
  if (plaintext.empty()) return base::Fail(ErrMalformed);
  const std::size_t padLen = plaintext[0];
  // The size test keeps the subtraction below from wrapping: 64 bytes with padLen 60 leave a
  // 3-byte payload, 60 bytes fail.
  if (padLen >= PaddingBucket || plaintext.size() < padLen + 1) return base::Fail(ErrMalformed);
  return DecodedPlaintext{plaintext.subspan(1, plaintext.size() - 1 - padLen), padLen};
}

std::optional<std::uint64_t> FrameSeq(std::span<const std::uint8_t> frame) {
  if (frame.size() < frameOverhead) return std::nullopt;
  // Read from byte 28 without checking the tag.
  return base::Uint64(frame.data() + HeaderSize + noncePrefixSize);
}

}  // namespace tamrel::protocol
