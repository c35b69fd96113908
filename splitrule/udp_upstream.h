// The direct DNS client over UDP. All exchanges with IPv4 servers share one
// socket: each query leaves under a free message ID of its own, one reader
// task hands every answer to the exchange it belongs to, and the caller gets
// its own ID back. A server of another family gets a socket per exchange.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/netip.h"
#include "splitrule/dns_upstream.h"
#include "transport/conn/conn.h"

namespace tamrel::splitrule {

// Pause after a temporary read error on the shared socket.
inline constexpr std::chrono::milliseconds dnsTemporaryReadPause{10};
// Receive buffers hold any UDP datagram.
inline constexpr std::size_t dnsReceiveBufferSize = 65535;

// "DNS upstream socket unavailable": the socket-making option gave neither a
// socket nor an error.
extern const base::Error ErrDNSUpstreamSocketUnavailable;

struct UDPUpstreamOptions {
  // Makes a socket: for the shared socket the address is 0.0.0.0:0, for a
  // per-exchange socket the server's address.
  std::function<base::Result<std::unique_ptr<transport::PacketConn>>(const base::AddrPort& addr)> ListenUDP;
  // Turns "host:port" into an address within the timeout.
  std::function<base::Result<base::AddrPort>(std::string_view address, std::chrono::nanoseconds timeout)>
      ResolveUDP;
};

class UDPUpstream final : public Upstream {
 public:
  ~UDPUpstream() override;
  UDPUpstream(const UDPUpstream&) = delete;
  UDPUpstream& operator=(const UDPUpstream&) = delete;

  base::Result<std::vector<std::uint8_t>> Exchange(std::string_view server, std::span<const std::uint8_t> query,
                                                   std::chrono::nanoseconds timeout) override;
  std::uint16_t LocalPort() override;
  // Ends every exchange with transport::ErrClosed and closes the sockets;
  // gives the shared socket's close result. Later calls do nothing.
  base::Error Close();

 private:
  struct dnsUpstreamRequest {
    base::AddrPort server;
    std::vector<std::uint8_t> query;  // a private copy, with the caller's ID
    std::uint16_t originalID = 0;
    // The one-slot answer queue, or the news that the upstream closed.
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::vector<std::uint8_t>> response;
    bool closed = false;
  };
  using RequestPtr = std::shared_ptr<dnsUpstreamRequest>;
  using ConnPtr = std::shared_ptr<transport::PacketConn>;

  UDPUpstream(UDPUpstreamOptions options, ConnPtr conn);
  friend base::Result<std::unique_ptr<UDPUpstream>> NewUDPUpstreamWithOptions(UDPUpstreamOptions options);

  base::Result<std::vector<std::uint8_t>> exchangeShared(const ConnPtr& conn, const base::AddrPort& server,
                                                         std::span<const std::uint8_t> query,
                                                         base::SteadyTime deadline);
  base::Result<std::vector<std::uint8_t>> exchangeOwnSocket(const base::AddrPort& server,
                                                            std::span<const std::uint8_t> query,
                                                            base::SteadyTime deadline);
  base::Error acquireDNSWrite(base::SteadyTime deadline);
  void releaseDNSWrite();
  void readResponses(ConnPtr conn);
  void deliver(std::span<const std::uint8_t> datagram, const base::AddrPort& sender);

  const UDPUpstreamOptions options_;
  std::mutex mu_;  // guards extra_, conn_, pending_ and closed_; never held while sending or waiting
  std::unordered_set<ConnPtr> extra_;  // per-exchange sockets in use
  ConnPtr conn_;
  std::unordered_map<std::uint16_t, RequestPtr> pending_;
  bool closed_ = false;
  // The write gate and the done signal.
  std::mutex signalMu_;
  std::condition_variable signalCv_;
  bool writing_ = false;
  bool done_ = false;
  std::jthread reader_;
};

// Opens the shared socket (with options.ListenUDP, else a system IPv4 socket
// on 0.0.0.0 with an ephemeral port) and starts its reader.
base::Result<std::unique_ptr<UDPUpstream>> NewUDPUpstreamWithOptions(UDPUpstreamOptions options);

// Whether a read error on the shared socket may pass: time-outs, and the
// conditions an unreachable server or a brief network change leave behind
// (reset, refused, unreachable, down, out of buffers). Closing never is.
bool temporaryDNSReadError(const base::Error& err);

// Whether datagram from sender answers query sent to server under wantedID.
bool dnsResponseMatchesExchange(std::span<const std::uint8_t> query, std::span<const std::uint8_t> datagram,
                                const base::AddrPort& server, const base::AddrPort& sender,
                                std::uint16_t wantedID);

}  // namespace tamrel::splitrule
