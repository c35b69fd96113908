// The thread that serves one UDP socket for QUIC: datagrams to the
// connection of their sender, timers to every connection (one connection for
// a client, many for a test server).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/netip.h"
#include "transport/conn/conn.h"
#include "transport/conn/udp.h"
#include "transport/quic/quic_session.h"

namespace tamrel::transport {

// The socket under a loop, shared with the send and wake functions of its
// connections so that those stay safe to call after the loop is gone (a
// closed socket just refuses).
struct QuicSocket {
  explicit QuicSocket(std::unique_ptr<UDPConn> conn) : udp(std::move(conn)) {}
  void Send(ConstBytes datagram, const base::AddrPort& to);
  // Makes the loop look at its timers again.
  void Wake();

  const std::unique_ptr<UDPConn> udp;
  std::atomic<std::uint64_t> wakes{0};
};

// Serves one UDP socket on its own thread: datagrams to the connection of
// their sender, timers to every connection. A datagram from an unknown sender
// goes to accept, which may give a new connection to serve (a server) or none
// (a client). Destruction stops the thread and closes the socket.
class QuicLoop {
 public:
  using Accept = std::function<std::shared_ptr<QuicSession>(ConstBytes datagram, const base::AddrPort& from)>;

  QuicLoop(std::unique_ptr<UDPConn> udp, Accept accept = {});
  ~QuicLoop();
  QuicLoop(const QuicLoop&) = delete;
  QuicLoop& operator=(const QuicLoop&) = delete;

  void Add(const base::AddrPort& peer, std::shared_ptr<QuicSession> session);
  // Forgets session, unless peer's address already serves a newer one.
  void Remove(const base::AddrPort& peer, const QuicSession* session);
  base::AddrPort LocalAddr() const { return local_; }
  // Closes the socket and ends the thread; idempotent.
  void Stop();

  // The send and wake functions of a connection on this loop with peer.
  std::function<void(ConstBytes)> SendTo(const base::AddrPort& peer) const;
  std::function<void()> Waker() const;

 private:
  void Run(std::stop_token stop);
  void Dispatch(ConstBytes datagram, const base::AddrPort& from);
  std::vector<std::shared_ptr<QuicSession>> Sessions();

  const std::shared_ptr<QuicSocket> socket_;
  const base::AddrPort local_;
  Accept accept_;
  std::mutex mu_;
  std::map<base::AddrPort, std::shared_ptr<QuicSession>> sessions_;
  std::jthread thread_;
};

}  // namespace tamrel::transport
