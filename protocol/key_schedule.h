// The key schedule both sides of the handshake run: HMAC-SHA256 under the PSK
// and HKDF-SHA256 from the hybrid shared secret to one base key per direction.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/error.h"
#include "protocol/secret.h"

namespace tamrel::protocol {

inline constexpr std::size_t macLen = 32;
using Mac = std::array<std::uint8_t, macLen>;

// HMAC-SHA256 of the concatenated parts.
Mac hmacSum(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

// The first 32 bytes of HKDF-SHA256; an empty salt means HKDF's default.
base::Result<Key> hkdfSHA256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                             std::span<const std::uint8_t> info);

// The first 32 bytes of HKDF-SHA256(ikm, salt, info = info prefix ‖ session ID
// (8 bytes, big-endian) ‖ '/' ‖ direction label).
base::Result<Key> deriveKey(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                            std::uint64_t sessionID, std::span<const std::uint8_t> directionLabel);

struct SessionKeys {
  Key clientToServer;
  Key serverToClient;
};

// Both base keys, from IKM = shared secret ‖ client public key ‖ ciphertext
// and salt = the PSK. The client-to-server key is derived first; when either
// fails, both come back zeroed with the error.
base::Result<SessionKeys> deriveSessionKeys(std::span<const std::uint8_t> sharedSecret,
                                            std::span<const std::uint8_t> clientPublicKey,
                                            std::span<const std::uint8_t> ciphertext,
                                            std::span<const std::uint8_t> psk, std::uint64_t sessionID);

// Constant-time equality of two byte strings of the same length.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace tamrel::protocol
