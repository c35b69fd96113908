// TCP streams: the outbound dial every stream carrier starts from, and a
// loopback listener with raw access for test peers.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "transport/conn/conn.h"
#include "transport/conn/resolve.h"

namespace tamrel::transport {

class NetFd;

class TCPConn final : public StreamConn {
 public:
  ~TCPConn() override;

  base::Result<std::size_t> Read(MutableBytes buffer) override;
  base::Result<std::size_t> Write(ConstBytes data) override;
  // One sendmsg per batch of up to IOV_MAX buffers.
  base::Result<std::size_t> WriteVectored(std::span<const ConstBytes> buffers) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  base::Error Close() override;
  base::AddrPort LocalAddr() const override;
  base::AddrPort RemoteAddr() const override;

  // Ends the sending half (the peer reads EOF); reading goes on.
  base::Error CloseWrite();
  // Closes with a reset instead of an orderly end: the peer's next read or
  // write fails with "connection reset by peer". For test peers.
  base::Error Abort();
  // The socket, for socket options; valid until Close. I/O on it bypasses
  // deadlines and the wake-up on Close, so layers above go through Read/Write.
  int Fd() const;

  // Takes ownership of a connected non-blocking socket.
  static base::Result<std::unique_ptr<TCPConn>> FromFd(int fd);

 private:
  explicit TCPConn(std::unique_ptr<NetFd> fd);
  base::Error OpFailure(std::string_view op, base::Error cause) const;

  std::unique_ptr<NetFd> fd_;
  base::AddrPort local_;
  base::AddrPort remote_;
};

// Connects to "host:port" (an IP literal or a host name), trying the host's
// addresses in turn. A timeout of zero or less means no limit of our own; a
// positive one bounds resolution and connection attempts together. The
// dialer's errors come back unchanged ("dial tcp 127.0.0.1:1: connect:
// connection refused", "dial tcp 192.0.2.1:443: i/o timeout", "dial tcp:
// lookup nowhere.invalid: no such host").
base::Result<std::unique_ptr<TCPConn>> DialTCPWithOptions(std::string_view address,
                                                          std::chrono::nanoseconds timeout);
// The same under a context (its deadline and cancellation bound the whole
// dial), with the lookup function replaceable for tests.
base::Result<std::unique_ptr<TCPConn>> DialTCPContext(const base::Context& ctx, std::string_view address,
                                                      const LookupFunc& lookup = SystemLookupIP);

class TCPListener {
 public:
  ~TCPListener();

  // Waits for the next connection, until the deadline (ErrIOTimeout) or Close
  // from another thread (ErrClosed).
  base::Result<std::unique_ptr<TCPConn>> Accept();
  base::Error SetDeadline(base::SteadyTime deadline);
  base::Error Close();
  base::AddrPort Addr() const;

 private:
  friend base::Result<std::unique_ptr<TCPListener>> ListenTCP(const base::AddrPort&, int);
  explicit TCPListener(std::unique_ptr<NetFd> fd);
  std::unique_ptr<NetFd> fd_;
  base::AddrPort addr_;
};

inline constexpr int kDefaultListenBacklog = 128;

// Listens on local (port 0 picks a free one), e.g. 127.0.0.1:0 for a test peer.
base::Result<std::unique_ptr<TCPListener>> ListenTCP(const base::AddrPort& local,
                                                     int backlog = kDefaultListenBacklog);

// Reads until buffer is full: ErrEOF when the stream ends before the first
// byte, ErrUnexpectedEOF when it ends after some.
base::Error ReadFull(StreamConn& conn, MutableBytes buffer);

}  // namespace tamrel::transport
