// The server side of the tunnel handshake, for test peers: it checks a hello,
// encapsulates to its public key, and gives the reply to send together with
// the server's Session (the client's keys swapped). One ServerHandshaker
// answers any number of hellos under its PSK.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "protocol/handshake.h"
#include "protocol/session.h"

namespace tamrel::testpeers {

struct Accepted {
  std::vector<std::uint8_t> Reply;             // the 1164-byte reply to send back
  std::unique_ptr<protocol::Session> Session;  // the server's end of the session
};

class ServerHandshaker {
 public:
  ServerHandshaker(ServerHandshaker&&) noexcept = default;
  ServerHandshaker& operator=(ServerHandshaker&&) noexcept = default;
  ~ServerHandshaker();

  // Whether a datagram looks like a hello: 1252 bytes, handshake magic,
  // version 1, type 1. Checks no MAC.
  bool IsHello(std::span<const std::uint8_t> datagram) const;

  // The hello's framing and MAC, with the sentinels of the client's checks
  // (ErrHandshakeMalformed, ErrProbeDetected, ErrHandshakeVersion,
  // ErrHandshakeAuthFail).
  base::Error VerifyHello(std::span<const std::uint8_t> hello) const;

  // Answers a hello under the given session ID with fresh randomness.
  base::Result<Accepted> Accept(std::span<const std::uint8_t> hello, std::uint64_t sessionID) const;
  // The same with the encapsulation randomness given (HybridKEM::kEncapsSeedSize bytes).
  base::Result<Accepted> AcceptWithSeed(std::span<const std::uint8_t> hello, std::uint64_t sessionID,
                                        std::span<const std::uint8_t> seed) const;

  const protocol::Magics& magics() const { return mag_; }

 private:
  ServerHandshaker() = default;

  std::vector<std::uint8_t> psk_;
  protocol::Magics mag_{};

  friend base::Result<ServerHandshaker> NewServerHandshaker(std::span<const std::uint8_t> psk);
};

// A server for this PSK; an empty PSK fails with protocol::ErrPSKRequired.
base::Result<ServerHandshaker> NewServerHandshaker(std::span<const std::uint8_t> psk);

}  // namespace tamrel::testpeers
