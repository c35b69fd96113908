/*
 * Builds a client connection from the bottom up: it resolves the address, opens the socket,
 * creates the protocol engine, then ties a loop thread and a session to them. The other dial
 * functions only choose TLS settings or a deadline and end in DialQUICWithTLSContext.
 */
#include "base/context.h"
#include "transport/conn/resolve.h"
#include "transport/conn/udp.h"
#include "transport/quic/quic_conn.h"

namespace tamrel::transport {

namespace {

constexpr const char* kQUICALPN = "h3";

QUICTLSOptions CarrierTLS(std::string_view serverName) {
  QUICTLSOptions tls;
  tls.ServerName = std::string(serverName);
  tls.NextProtos = {kQUICALPN};
  tls.InsecureSkipVerify = true;
  return tls;
}

}  // namespace

void RaiseQUICSocketBuffers(UDPConn& udp) {
  base::IgnoreError(udp.SetReadBuffer(quicSocketBuffer), "a smaller buffer only costs throughput");
  base::IgnoreError(udp.SetWriteBuffer(quicSocketBuffer), "a smaller buffer only costs throughput");
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithTLSContext(const base::Context& ctx,
                                                                     std::string_view address,
                                                                     const QUICTLSOptions& tls) {
  auto resolved = ResolveUDPAddrWithContext(ctx, address);
  if (!resolved) return base::Fail(base::Wrap(resolved.error(), "QUIC 对端地址非法"));
  // A context that ended while the name was being resolved stops the dial here, before a socket is
  // opened.
  if (base::Error err = ctx.Err()) return base::Fail(err);
  // The socket reports an IPv4 sender plain, so an IPv4-mapped peer is
  // dialled plain too: its answers must find the connection by its address.
  const base::AddrPort peer(resolved->Address().Unmap(), resolved->Port());
  auto udp = ListenUDPWithOptions(peer);
  if (!udp) return base::Fail(udp.error());
  RaiseQUICSocketBuffers(**udp);
  // Read now, because udp is moved into the loop below and is empty afterwards.
  const base::AddrPort local = (*udp)->LocalAddr();

  QuicClientTLS client_tls{tls.ServerName, tls.NextProtos, !tls.InsecureSkipVerify};
  // The zero allows the server no bidirectional streams of its own; the one stream is opened from
  // this side.
  QuicTransportSettings settings{quicIdleTimeout, 0};
  auto engine = QuicEngine::NewClient(client_tls, settings, local, peer, std::chrono::steady_clock::now());
  if (!engine) return base::Fail(engine.error());

  auto loop = std::make_shared<QuicLoop>(std::move(*udp));
  auto sess = std::make_shared<QuicSession>(std::move(*engine), loop->SendTo(peer), loop->Waker());
  // The session has to be in the loop's map before Flush. This loop has no accept function, so an
  // answer from a peer missing from the map would be dropped.
  loop->Add(peer, sess);
  sess->Flush();

  if (base::Error err = sess->WaitHandshake(ctx)) {
    loop->Stop();
    return base::Fail(err);
  }
  if (base::Error err = sess->OpenStream(ctx)) {
    sess->CloseConnection(0, "open stream failed");
    loop->Stop();
    return base::Fail(err);
  }
  // The closure holds the session and the loop, which keeps the serving thread alive as long as
  // the connection object. The session closes first, while the socket is still open for a last
  // packet; Stop then closes the socket and joins the thread.
  auto teardown = [sess, loop] {
    sess->CloseConnection(0, "");
    loop->Stop();
  };
  return std::make_unique<QUICStreamConn>(sess, local, peer, std::move(teardown));
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithTLSOptions(std::string_view address,
                                                                     const QUICTLSOptions& tls,
                                                                     std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = quicDialTimeout;
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), timeout);
  auto conn = DialQUICWithTLSContext(ctx, address, tls);
  cancel();
  return conn;
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICContext(const base::Context& ctx, std::string_view address,
                                                              std::string_view serverName) {
  return DialQUICWithTLSContext(ctx, address, CarrierTLS(serverName));
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithOptions(std::string_view address,
                                                                  std::string_view serverName,
                                                                  std::chrono::nanoseconds timeout) {
  return DialQUICWithTLSOptions(address, CarrierTLS(serverName), timeout);
}

}  // namespace tamrel::transport
