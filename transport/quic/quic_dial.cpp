#include <sys/socket.h>

#include "base/context.h"
#include "transport/conn/resolve.h"
#include "transport/conn/udp.h"
#include "transport/quic/quic_conn.h"

namespace tamrel::transport {

namespace {

constexpr const char* kQUICALPN = "h3";

}  // namespace

void RaiseQUICSocketBuffers(const UDPConn& udp) {
  // A smaller buffer than asked for only costs throughput.
  int size = quicSocketBuffer;
  ::setsockopt(udp.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(udp.Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithTLSOptions(std::string_view address,
                                                                     const QUICTLSOptions& tls,
                                                                     std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = quicDialTimeout;
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), timeout);
  struct Release {
    std::function<void()>& cancel;
    ~Release() { cancel(); }
  } release{cancel};
  const base::SteadyTime deadline = *ctx.Deadline();

  auto peer = ResolveUDPAddrWithContext(ctx, address);
  if (!peer) return base::Fail(base::Wrap(peer.error(), "QUIC 对端地址非法"));
  auto udp = ListenUDPWithOptions(*peer);
  if (!udp) return base::Fail(udp.error());
  RaiseQUICSocketBuffers(**udp);
  const base::AddrPort local = (*udp)->LocalAddr();

  QuicClientTLS client_tls{tls.ServerName, tls.NextProtos, !tls.InsecureSkipVerify};
  QuicTransportSettings settings{quicIdleTimeout, 0};
  auto engine = QuicEngine::NewClient(client_tls, settings, local, *peer, std::chrono::steady_clock::now());
  if (!engine) return base::Fail(engine.error());

  auto loop = std::make_shared<QuicLoop>(std::move(*udp));
  auto sess = std::make_shared<QuicSession>(std::move(*engine), loop->SendTo(*peer), loop->Waker());
  loop->Add(*peer, sess);
  sess->Flush();

  if (base::Error err = sess->WaitHandshake(deadline)) {
    loop->Stop();
    return base::Fail(err);
  }
  if (base::Error err = sess->OpenStream(deadline)) {
    sess->CloseConnection(0, "open stream failed");
    loop->Stop();
    return base::Fail(err);
  }
  auto teardown = [sess, loop] {
    sess->CloseConnection(0, "");
    loop->Stop();
  };
  return std::make_unique<QUICStreamConn>(sess, local, *peer, std::move(teardown));
}

base::Result<std::unique_ptr<QUICStreamConn>> DialQUICWithOptions(std::string_view address,
                                                                  std::string_view serverName,
                                                                  std::chrono::nanoseconds timeout) {
  QUICTLSOptions tls;
  tls.ServerName = std::string(serverName);
  tls.NextProtos = {kQUICALPN};
  tls.InsecureSkipVerify = true;
  return DialQUICWithTLSOptions(address, tls, timeout);
}

}  // namespace tamrel::transport
