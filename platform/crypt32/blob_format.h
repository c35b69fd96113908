// The protected blob: a version byte, a random 24-byte nonce, then the data
// sealed with XChaCha20-Poly1305 under the user's key, the caller's entropy
// as associated data, so the blob opens only with the same entropy.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

namespace tamrel::platform::crypt32 {

inline constexpr std::uint8_t kBlobVersion = 0x01;
inline constexpr std::size_t kBlobNonceOffset = 1;
inline constexpr std::size_t kBlobNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
inline constexpr std::size_t kBlobSealedOffset = kBlobNonceOffset + kBlobNonceBytes;
inline constexpr std::size_t kBlobTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// What a blob adds to the data it protects.
inline constexpr std::size_t kBlobOverhead = kBlobSealedOffset + kBlobTagBytes;

}  // namespace tamrel::platform::crypt32
