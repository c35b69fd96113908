// The QUIC protocol engine under the QUIC carrier: one ngtcp2 connection with
// its GnuTLS session and the one bidirectional stream the carrier uses. It
// does no I/O and takes no lock; its owner feeds it datagrams and timer
// expiries and sends what it produces. Every ngtcp2 call of the project is
// behind this class, so a change of the pre-1.0 ngtcp2 API touches one file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"
#include "transport/quic/quic_receive_buffer.h"

namespace tamrel::transport {

// The client side's TLS settings.
struct QuicClientTLS {
  std::string serverName;
  std::vector<std::string> alpn;
  // Verify the server's chain and name against the system's trusted roots.
  bool verifyPeer = false;
};

// The server side's TLS settings (test peers only).
struct QuicServerTLS {
  std::string certPem;
  std::string keyPem;
  std::vector<std::string> alpn;
};

struct QuicTransportSettings {
  std::chrono::nanoseconds idle_timeout{};
  // Bidirectional streams the peer may open (0: none).
  std::uint64_t maxIncomingBidiStreams = 0;
};

// How a connection was closed by its peer.
struct QuicCloseInfo {
  bool application = false;  // an application close (CONNECTION_CLOSE 0x1d)
  std::uint64_t code = 0;
  std::string reason;
};

// Raised by OpenStream while the peer allows no further bidirectional stream.
extern const base::Error ErrQuicStreamBlocked;

class QuicEngine {
 public:
  // The longest datagram the engine produces.
  static constexpr std::size_t kMaxDatagram = 1452;

  using Emit = std::function<void(std::span<const std::uint8_t>)>;

  static base::Result<std::unique_ptr<QuicEngine>> NewClient(const QuicClientTLS& tls,
                                                             const QuicTransportSettings& settings,
                                                             const base::AddrPort& local, const base::AddrPort& remote,
                                                             base::SteadyTime now);
  // A server connection for the first datagram of a new client; fails when
  // that datagram cannot open a connection.
  static base::Result<std::unique_ptr<QuicEngine>> NewServer(const QuicServerTLS& tls,
                                                             const QuicTransportSettings& settings,
                                                             std::span<const std::uint8_t> first_datagram,
                                                             const base::AddrPort& local, const base::AddrPort& remote,
                                                             base::SteadyTime now);
  ~QuicEngine();
  QuicEngine(const QuicEngine&) = delete;
  QuicEngine& operator=(const QuicEngine&) = delete;

  // Connection level. A datagram that ends the connection with an error of
  // this side has the peer told why through emit.
  base::Error Receive(std::span<const std::uint8_t> datagram, const base::AddrPort& from, const Emit& emit,
                      base::SteadyTime now);
  // Writes the packets that are due (ACKs, handshake, stream data) through emit.
  base::Error Produce(const Emit& emit, base::SteadyTime now);
  std::optional<base::SteadyTime> Expiry() const;
  base::Error HandleExpiry(base::SteadyTime now);
  // Sends an application CONNECTION_CLOSE; the connection is over afterwards.
  void CloseWithError(std::uint64_t code, std::string_view reason, const Emit& emit, base::SteadyTime now);

  bool HandshakeCompleted() const { return handshakeCompleted_; }
  // The failure that ended the connection (peer close, idle time-out, protocol error); empty while alive.
  const base::Error& Failure() const { return failure_; }
  // Set when the peer closed the connection.
  const std::optional<QuicCloseInfo>& PeerClose() const { return peerClose_; }
  bool Ended() const { return ended_; }

  // The stream.
  base::Error OpenStream();
  bool HasStream() const { return streamId_ >= 0; }
  // Bytes accepted for sending and not yet acknowledged.
  std::size_t Unacknowledged() const { return queuedTotal_ - acked_; }
  void QueueSend(std::span<const std::uint8_t> data);
  // Ends the sending half once the queued bytes are out.
  void QueueFin() { finQueued_ = true; }
  bool FinAcknowledged() const { return finAcked_; }
  std::size_t Readable() const { return received_.Size(); }
  // Moves received bytes into out and gives the peer that much more credit.
  std::size_t Read(std::span<std::uint8_t> out);
  bool FinReceived() const { return finReceived_; }
  // Set when the peer reset its sending half or stopped reading ours.
  const base::Error& StreamFailure() const { return streamFailure_; }
  void StopReading(std::uint64_t code);

 private:
  struct Impl;
  QuicEngine();

  // Callbacks from ngtcp2 land here.
  void OnStreamData(std::int64_t stream_id, std::uint32_t flags, const std::uint8_t* data, std::size_t len);
  void OnAcked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t len);
  void OnStreamOpen(std::int64_t stream_id);
  void OnStreamReset(std::int64_t stream_id, std::uint64_t code, bool stop_sending);
  void OnHandshakeCompleted() { handshakeCompleted_ = true; }
  friend struct QuicCallbacks;

  void Fail(base::Error err);
  void FailFatal(int liberr, std::string_view what, const Emit* emit, base::SteadyTime now);

  std::unique_ptr<Impl> impl_;
  bool handshakeCompleted_ = false;
  bool ended_ = false;
  base::Error failure_;
  std::optional<QuicCloseInfo> peerClose_;

  std::int64_t streamId_ = -1;
  // Sent bytes stay here until acknowledged: ngtcp2 keeps pointers into them
  // for retransmission. Chunks never move once queued.
  std::deque<std::vector<std::uint8_t>> sendChunks_;
  std::uint64_t chunksBase_ = 0;  // stream offset of sendChunks_.front()
  std::uint64_t queuedTotal_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t acked_ = 0;
  bool finQueued_ = false;
  bool finSent_ = false;
  bool finAcked_ = false;
  bool sendBlocked_ = false;

  QuicReceiveBuffer received_;
  bool finReceived_ = false;
  base::Error streamFailure_;
};

}  // namespace tamrel::transport
