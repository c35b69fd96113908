// The handshake driver: holds the pre-shared key, runs the two-message
// handshake over a packet connection (resending the hello until the reply
// comes where datagrams can be lost) and yields the Tunnel of the established
// session.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/netip.h"
#include "transport/conn/conn.h"
#include "transport/tunnel.h"

namespace tamrel::transport {

// Default handshake deadline.
inline constexpr std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(10);
// Over a datagram carrier, the hello goes again this long after it was last
// sent, whatever arrived meanwhile. A stream carrier sends it once.
inline constexpr std::chrono::nanoseconds helloResendInterval = std::chrono::milliseconds(300);
// Datagrams kept while waiting for the reply (frames the server sent early).
inline constexpr std::size_t handshakeStashMax = 8;
// The handshake's read buffer: any datagram.
inline constexpr std::size_t handshakeReadBufferSize = 65535;

// "tamrel/transport: psk required".
extern const base::Error ErrClientPSKRequired;

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) = default;
  // Wipes the key it held before taking the other's.
  Client& operator=(Client&& other) noexcept;
  ~Client();

  // A positive timeout replaces the handshake deadline; others are ignored.
  void SetHandshakeTimeout(std::chrono::nanoseconds timeout);
  // The clock the tunnels it makes stamp their traffic from (the real one
  // unless set); it must outlive them.
  void SetTunnelClock(const base::Clock* clock) { tunnelClock_ = clock; }

  // Runs the handshake with remote over conn. The caller owns conn and closes
  // it when the handshake fails. Without a reply in time, the connection's
  // read time-out error (or "context deadline exceeded" when the deadline had
  // already passed before a read).
  base::Result<std::shared_ptr<Tunnel>> Handshake(std::shared_ptr<PacketConn> conn, const base::AddrPort& remote);

 private:
  explicit Client(std::span<const std::uint8_t> psk) : psk_(psk.begin(), psk.end()) {}

  base::Bytes psk_;
  std::chrono::nanoseconds hsTimeout_ = handshakeTimeout;
  const base::Clock* tunnelClock_ = &base::RealClock();

  friend base::Result<Client> NewClient(std::span<const std::uint8_t> psk);
};

// A client with its own copy of psk; an empty key fails with ErrClientPSKRequired.
base::Result<Client> NewClient(std::span<const std::uint8_t> psk);

}  // namespace tamrel::transport
