// The QUIC stream carrier: one bidirectional stream of a QUIC connection that
// presents itself as HTTP/3, as a byte stream for the cell layer. The server
// is not authenticated here; the tunnel's key handshake over the stream does
// that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "transport/conn/conn.h"
#include "transport/conn/udp.h"
#include "transport/quic/quic_loop.h"
#include "transport/quic/quic_session.h"

namespace tamrel::transport {

inline constexpr std::chrono::seconds quicDialTimeout{5};
inline constexpr std::chrono::seconds quicIdleTimeout{300};
// Socket buffers asked for, so that a burst of a full flow-control window
// is not dropped by the receiving socket (the system may grant less).
inline constexpr int quicSocketBuffer = 4 * 1024 * 1024;

// Asks for quicSocketBuffer on both directions of udp; best effort.
void RaiseQUICSocketBuffers(UDPConn& udp);

// The TLS settings of a QUIC dial.
struct QUICTLSOptions {
  std::string ServerName;
  std::vector<std::string> NextProtos;
  // Accept any certificate; otherwise the chain and name are checked against
  // the system's trusted roots.
  bool InsecureSkipVerify = false;
};

// The stream of one QUIC connection, owning the connection and, through
// teardown, what lies beneath it (on a client, the QUIC transport and socket).
class QUICStreamConn final : public StreamConn {
 public:
  QUICStreamConn(std::shared_ptr<QuicSession> sess, base::AddrPort local, base::AddrPort remote,
                 std::function<void()> teardown);
  ~QUICStreamConn() override;

  base::Result<std::size_t> Read(MutableBytes buffer) override;
  base::Result<std::size_t> Write(ConstBytes data) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  // Ends the stream (the peer reads its end), stops reading with code 0 and
  // closes the connection with application code 0. Runs once; later calls
  // give the first result.
  base::Error Close() override;
  base::AddrPort LocalAddr() const override { return local_; }
  base::AddrPort RemoteAddr() const override { return remote_; }

 private:
  std::shared_ptr<QuicSession> sess_;
  const base::AddrPort local_;
  const base::AddrPort remote_;
  std::function<void()> teardown_;
  std::once_flag closeOnce_;
  base::Error closeErr_;
};

// Resolves address ("host:port"), opens a UDP socket, completes the QUIC
// handshake with tls and opens one bidirectional stream, all within timeout
// (quicDialTimeout when zero or less).
base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithTLSOptions(std::string_view address,
                                                                     const QUICTLSOptions& tls,
                                                                     std::chrono::nanoseconds timeout);
// The same under ctx alone, whose end fails the step it finds with ctx's
// error (base::ErrDeadlineExceeded, base::ErrCanceled); a context done
// before the dial begins sends nothing.
base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithTLSContext(const base::Context& ctx,
                                                                     std::string_view address,
                                                                     const QUICTLSOptions& tls);
// The carrier's dial: server name serverName, no certificate check and ALPN
// "h3", within timeout or under ctx.
base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithOptions(std::string_view address,
                                                                  std::string_view serverName,
                                                                  std::chrono::nanoseconds timeout);
base::Result<std::unique_ptr<QUICStreamConn>> DialQUICContext(const base::Context& ctx, std::string_view address,
                                                              std::string_view serverName);

}  // namespace tamrel::transport
