// The carrier builders of the rungs. Each bounds its own steps by the rung's
// limits and by the caller's context together, so that a session that stops
// while redialling ends the dial at once instead of after its limit.
#include <string>

#include "bridge/rungs.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/context_watch.h"
#include "transport/conn/errors.h"
#include "transport/conn/resolve.h"
#include "transport/conn/tcp.h"
#include "transport/conn/udp.h"
#include "transport/quic/quic_conn.h"
#include "transport/tls/tls_client.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::bridge {

namespace {

constexpr transport::CellOptions kBatchedCells{.BatchWrites = true, .RecordShape = false};
constexpr transport::CellOptions kShapedCells{.BatchWrites = false, .RecordShape = true};
constexpr std::string_view kWSPath = "/";
constexpr std::string_view kTLSHandshakeStep = "tls: handshake";

packetTransport inCells(std::unique_ptr<transport::StreamConn> stream, transport::CellOptions options,
                        const base::AddrPort& remote, std::string_view word) {
  return packetTransport{transport::NewCellConnWithOptions(std::move(stream), options), remote, std::string(word)};
}

// "host:port" of address's host with port in its place.
base::Result<std::pair<std::string, std::string>> onPort(std::string_view address, int port) {
  auto split = transport::SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  std::string host = std::move(split->first);
  std::string target = transport::JoinHostPort(host, std::to_string(port));
  return std::pair{std::move(host), std::move(target)};
}

base::Result<std::unique_ptr<transport::TCPConn>> dialTCPWithin(const base::Context& ctx, std::string_view address) {
  auto [dialCtx, cancel] = base::Context::WithTimeout(ctx, tcpDialTimeout);
  auto tcp = transport::DialTCPContext(dialCtx, address);
  cancel();
  return tcp;
}

}  // namespace

base::Result<packetTransport> buildUDPTransport(const base::Context& ctx, std::string_view address,
                                                std::chrono::nanoseconds budget) {
  if (budget <= std::chrono::nanoseconds::zero()) budget = udpProbeTimeout;
  auto [resolveCtx, cancel] = base::Context::WithTimeout(ctx, budget);
  auto peer = transport::ResolveUDPAddrWithContext(resolveCtx, address);
  cancel();
  if (!peer) return base::Fail(peer.error());
  auto socket = transport::ListenUDPWithOptions(*peer);
  if (!socket) return base::Fail(socket.error());
  return packetTransport{std::shared_ptr<transport::PacketConn>(std::move(*socket)), *peer, "udp"};
}

base::Result<packetTransport> buildTCPTransport(const base::Context& ctx, std::string_view address) {
  auto tcp = dialTCPWithin(ctx, address);
  if (!tcp) return base::Fail(tcp.error());
  const base::AddrPort remote = (*tcp)->RemoteAddr();
  return inCells(std::move(*tcp), kBatchedCells, remote, "tcp");
}

base::Result<packetTransport> buildTLSTransport(const base::Context& ctx, std::string_view address, int port,
                                                std::chrono::nanoseconds limit) {
  auto target = onPort(address, port);
  if (!target) return base::Fail(target.error());
  const auto& [host, hostPort] = *target;
  auto tcp = dialTCPWithin(ctx, hostPort);
  if (!tcp) return base::Fail(tcp.error());
  transport::TCPConn& raw = **tcp;
  const base::AddrPort remote = raw.RemoteAddr();
  // The TLS stream owns raw from here on; raw stays valid as long as it does.
  auto tls = transport::NewBrowserLikeTLSClient(std::move(*tcp), host);
  if (!tls) return base::Fail(tls.error());
  if (base::Error err = handshakeTLS(ctx, raw, [&stream = **tls] { return stream.Handshake(); }, limit)) {
    return base::Fail(err);
  }
  return inCells(std::move(*tls), kShapedCells, remote, "tls");
}

base::Result<packetTransport> buildWSTransport(const base::Context& ctx, std::string_view address, int port) {
  auto target = onPort(address, port);
  if (!target) return base::Fail(target.error());
  const std::string& hostPort = target->second;
  auto tcp = dialTCPWithin(ctx, hostPort);
  if (!tcp) return base::Fail(tcp.error());
  const base::AddrPort remote = (*tcp)->RemoteAddr();
  // The upgrade has the whole limit again, after the TCP dial's.
  auto [upgradeCtx, cancel] = base::Context::WithTimeout(ctx, tcpDialTimeout);
  auto ws = transport::dialWSOn(std::move(*tcp), upgradeCtx, hostPort, kWSPath);
  cancel();
  if (!ws) return base::Fail(ws.error());
  return inCells(std::move(*ws), kShapedCells, remote, "ws");
}

base::Result<packetTransport> buildWSSTransport(const base::Context& ctx, std::string_view address) {
  auto [dialCtx, cancel] = base::Context::WithTimeout(ctx, tcpDialTimeout);
  auto wss = transport::DialWSSContext(dialCtx, address);
  cancel();
  if (!wss) return base::Fail(wss.error());
  const base::AddrPort remote = (*wss)->RemoteAddr();
  return inCells(std::move(*wss), kShapedCells, remote, "wss");
}

base::Result<packetTransport> buildQUICTransport(const base::Context& ctx, std::string_view address, int port) {
  auto target = onPort(address, port);
  if (!target) return base::Fail(target.error());
  const auto& [host, hostPort] = *target;
  auto [dialCtx, cancel] = base::Context::WithTimeout(ctx, quicDialTimeout);
  auto quic = transport::DialQUICContext(dialCtx, hostPort, host);
  cancel();
  if (!quic) return base::Fail(quic.error());
  const base::AddrPort remote = (*quic)->RemoteAddr();
  return inCells(std::move(*quic), kShapedCells, remote, "quic");
}

base::Error handshakeTLS(const base::Context& ctx, transport::StreamConn& raw, const std::function<base::Error()>& step,
                         std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) limit = tlsHandshakeTimeout;
  auto fail = [&raw](base::Error err) {
    base::IgnoreError(raw.Close(), "the handshake's failure is the one to report");
    return err;
  };
  if (base::Error done = ctx.Err()) return fail(base::Wrap(done, kTLSHandshakeStep));
  if (base::Error err = raw.SetDeadline(std::chrono::steady_clock::now() + limit)) return fail(err);
  transport::ContextWatch watch;
  if (base::Error err = watch.Start(ctx, [&raw] {
        base::IgnoreError(raw.SetDeadline(std::chrono::steady_clock::now()),
                          "fails only once the stream is closed, which ends the handshake as well");
      })) {
    return fail(base::Wrap(err, kTLSHandshakeStep));
  }
  base::Error err = step();
  watch.Stop();
  if (err) {
    // The watch ends a blocked step with a time-out; the context's end
    // behind it is the real cause.
    if (base::Error done = ctx.Err(); done && transport::IsTimeout(err)) err = base::Wrap(done, kTLSHandshakeStep);
    return fail(err);
  }
  if (base::Error clear = raw.SetDeadline(transport::kNoDeadline)) return fail(clear);
  return {};
}

}  // namespace tamrel::bridge
