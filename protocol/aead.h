// XChaCha20-Poly1305 split into its two halves: the HChaCha20 subkey of a key
// and the first 16 nonce bytes, and IETF ChaCha20-Poly1305 under that subkey
// with the nonce 0⁴ ‖ the last 8 nonce bytes. An engine's nonce prefix never
// changes, so it derives the subkey once per engine. Large frames go through
// OpenSSL's vectorised ChaCha20-Poly1305, small ones through libsodium's,
// whichever is faster at that size; the bytes are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/secret.h"

namespace tamrel::protocol {

inline constexpr std::size_t kHChaChaInputSize = 16;
inline constexpr std::size_t kXNonceTailSize = 8;

Key hchacha20Subkey(const Key& key, std::span<const std::uint8_t, kHChaChaInputSize> input);

// out receives plaintext.size() + 16 bytes: ciphertext, then tag. out may be
// plaintext itself.
void sealChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                          std::uint8_t* out);

// out receives sealed.size() − 16 bytes; false (and out wiped) when the tag
// does not verify. sealed.size() must be at least 16.
bool openChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::uint8_t* out);

}  // namespace tamrel::protocol
