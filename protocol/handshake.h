// The client side of the two-message handshake. The hello carries a fresh
// hybrid public key, the reply the ciphertext encapsulated to it and the
// session ID; both carry an HMAC-SHA256 under the PSK, the reply's also over
// the hello's public key, so a reply answers exactly one hello. Both messages
// start with a magic derived from the PSK, so other traffic is told apart
// before any cryptographic work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "protocol/frame.h"
#include "protocol/hybrid_kem.h"
#include "protocol/key_schedule.h"
#include "protocol/session.h"

namespace tamrel::protocol {

inline constexpr std::uint8_t HandshakeVersion = 1;
inline constexpr std::uint8_t helloType = 1;
inline constexpr std::uint8_t replyType = 2;
inline constexpr std::size_t handshakeHeaderLen = 4;  // magic (2), version, type
inline constexpr std::size_t pubLen = HybridKEM::kPublicKeySize;   // 1216
inline constexpr std::size_t ctLen = HybridKEM::kCiphertextSize;   // 1120
inline constexpr std::size_t sessionIDLen = 8;
inline constexpr std::size_t helloLen = handshakeHeaderLen + pubLen + macLen;                 // 1252
inline constexpr std::size_t replyLen = handshakeHeaderLen + ctLen + sessionIDLen + macLen;  // 1164

static_assert(helloLen == 1252 && replyLen == 1164);

struct Magics {
  MagicBytes Frame;      // first two bytes of every data frame
  MagicBytes Handshake;  // first two bytes of the hello and the reply
  bool operator==(const Magics&) const = default;
};

// The magics of a PSK: the first two bytes of HMAC-SHA256 under the PSK of the
// frame-magic and handshake-magic labels. The same for every session.
Magics DeriveMagics(std::span<const std::uint8_t> psk);

// The framing checks shared by both messages, in the order that tells a probe
// from a peer: length (ErrHandshakeMalformed), magic in constant time
// (ErrProbeDetected), version (ErrHandshakeVersion), type (ErrHandshakeMalformed).
base::Error checkHandshakeHeader(std::span<const std::uint8_t> message, std::size_t wantLen, std::uint8_t wantType,
                                 const MagicBytes& magic);

// One handshake: made with a fresh key pair, asked for the hello as often as
// the driver resends it, and ended by one Finish, after which it holds no
// secrets.
class ClientHandshaker {
 public:
  ClientHandshaker(ClientHandshaker&&) noexcept = default;
  ClientHandshaker& operator=(ClientHandshaker&&) noexcept = default;
  ~ClientHandshaker();

  // The 1252-byte hello; the same bytes on every call.
  std::vector<std::uint8_t> Hello() const { return hello_; }

  // Whether a datagram looks like the reply: 1164 bytes, handshake magic,
  // version 1, type 2. Checks no MAC.
  bool IsReply(std::span<const std::uint8_t> datagram) const;

  // Whether a reply is authentic, without using the handshaker up: the checks
  // of Finish up to and including the MAC, giving the same sentinel Finish
  // would. A datagram that fails it is not the reply, so a forged datagram
  // cannot end the handshake.
  base::Error VerifyReply(std::span<const std::uint8_t> reply) const;

  // The session of an authentic reply. Called once: on every way out the PSK
  // copy is wiped and the key pair released.
  base::Result<std::unique_ptr<Session>> Finish(std::span<const std::uint8_t> reply);

  const Magics& magics() const { return mag_; }
  // The handshake's public key; empty once Finish has run.
  std::span<const std::uint8_t> PublicKey() const { return pub_; }
  // The handshaker's copy of the PSK; empty once Finish has run.
  std::span<const std::uint8_t> psk() const { return psk_; }

 private:
  ClientHandshaker() = default;
  void release();

  std::vector<std::uint8_t> psk_;
  Magics mag_{};
  const HybridKEM* sch_ = nullptr;
  std::unique_ptr<HybridPrivateKey> sk_;
  std::vector<std::uint8_t> pub_;
  std::vector<std::uint8_t> hello_;

  friend base::Result<ClientHandshaker> NewClientHandshaker(std::span<const std::uint8_t> psk);
};

// A handshaker with a fresh key pair for this PSK; an empty PSK fails with
// ErrPSKRequired.
base::Result<ClientHandshaker> NewClientHandshaker(std::span<const std::uint8_t> psk);

}  // namespace tamrel::protocol
