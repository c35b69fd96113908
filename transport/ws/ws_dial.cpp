#include "transport/ws/ws_dial.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/netip.h"
#include "base/random.h"
#include "transport/conn/context_watch.h"
#include "transport/conn/errors.h"
#include "transport/conn/resolve.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {

const base::Error ErrWSSRequiresDomain = base::NewError("wss requires a DNS domain");
const base::Error ErrWSSInvalidDomain = base::NewError("invalid wss domain");
const base::Error ErrWSSHandshakeTimeout = base::NewError("wss handshake timeout");

namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kKeyBytes = 16;
constexpr std::string_view kWSSPath = "/";
constexpr std::string_view kUpgradeStep = "tamrel/transport: WebSocket upgrade";

std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds timeout) {
  return timeout <= std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds(wsHandshakeTimeout) : timeout;
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Sends the upgrade request for path and reads and checks the answer; gives
// the reader that holds whatever arrived behind the answer.
base::Result<std::unique_ptr<WSBufferedReader>> Upgrade(StreamConn& conn, std::string_view address,
                                                        std::string_view path) {
  std::array<std::uint8_t, kKeyBytes> raw_key;
  if (base::RandomBytes(raw_key)) {
    return base::Fail(base::NewError("tamrel/transport: WebSocket key: random source failed"));
  }
  const std::string key = base::Base64Encode(raw_key);
  const std::string request = WSUpgradeRequest(WSHostValue(address), path, key);
  if (auto sent = conn.Write(base::AsBytes(request)); !sent) return base::Fail(sent.error());

  auto reader = std::make_unique<WSBufferedReader>(&conn);
  auto response = ReadHTTPResponseHead(*reader);
  if (!response) return base::Fail(response.error());
  if (base::Error err = CheckWSUpgradeResponse(*response, key)) return base::Fail(err);
  return reader;
}

}  // namespace

base::Error ValidateWSSHost(std::string_view host) {
  if (host.size() > kMaxHostLength || base::ParseAddr(host) || host.find('.') == std::string_view::npos) {
    return ErrWSSRequiresDomain;
  }
  for (std::string_view rest = host;;) {
    auto dot = rest.find('.');
    if (!ValidLabel(rest.substr(0, dot))) return ErrWSSInvalidDomain;
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
}

base::Result<std::unique_ptr<WSConn>> dialWSOn(std::unique_ptr<StreamConn> conn, const base::Context& ctx,
                                               std::string_view address, std::string_view path) {
  auto cancelled = [] { return base::Fail(base::Wrap(base::ErrCanceled, kUpgradeStep)); };
  if (base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
  if (auto deadline = ctx.Deadline()) {
    if (base::Error err = conn->SetDeadline(*deadline)) return base::Fail(err);
  }
  // Runs while the stream is still open, whether it ends up in the result
  // or is about to be closed, and only once the watch below has stopped.
  struct ClearDeadline {
    StreamConn* conn;
    ~ClearDeadline() { base::IgnoreError(conn->SetDeadline(kNoDeadline), "fails only once the stream is closed"); }
  } clear{conn.get()};

  ContextWatch watch;
  if (base::Error err = watch.Start(ctx, [stream = conn.get()] {
        base::IgnoreError(stream->SetDeadline(std::chrono::steady_clock::now()),
                          "fails only once the stream is closed, which ends the upgrade as well");
      })) {
    return base::Fail(base::Wrap(err, kUpgradeStep));
  }
  auto reader = Upgrade(*conn, address, path);
  watch.Stop();
  if (!reader) {
    // The watch ends a blocked step with a time-out; a cancellation behind
    // it is the real cause.
    if (IsTimeout(reader.error()) && base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
    return base::Fail(reader.error());
  }
  return std::make_unique<WSConn>(std::move(conn), std::move(*reader), /*client=*/true);
}

base::Result<std::unique_ptr<WSConn>> DialWSContext(const base::Context& ctx, std::string_view address,
                                                    std::string_view path) {
  auto tcp = DialTCPContext(ctx, address);
  if (!tcp) return base::Fail(tcp.error());
  return dialWSOn(std::move(*tcp), ctx, address, path);
}

base::Result<std::unique_ptr<WSConn>> DialWSWithOptions(std::string_view address, std::string_view path,
                                                        std::chrono::nanoseconds timeout) {
  timeout = OrDefault(timeout);
  auto tcp = DialTCPWithOptions(address, timeout);
  if (!tcp) return base::Fail(tcp.error());
  // The upgrade has the whole time limit again, after the TCP dial's.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), timeout);
  auto conn = dialWSOn(std::move(*tcp), ctx, address, path);
  cancel();
  return conn;
}

base::Result<std::unique_ptr<WSConn>> DialWSSContext(const base::Context& ctx, std::string_view address,
                                                     const LookupFunc& lookup) {
  auto split = SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  const std::string host = split->first;
  if (base::Error err = ValidateWSSHost(host)) return base::Fail(err);

  auto tcp = DialTCPContext(ctx, address, lookup);
  if (!tcp) return base::Fail(tcp.error());
  if (auto deadline = ctx.Deadline()) {
    if (base::Error err = (*tcp)->SetDeadline(*deadline)) return base::Fail(err);
  }
  auto tls = NewVerifyingTLSClient(std::move(*tcp), host);
  if (!tls) return base::Fail(tls.error());
  if (base::Error err = (*tls)->HandshakeContext(ctx)) return base::Fail(err);

  if (base::Is(ctx.Err(), base::ErrDeadlineExceeded)) return base::Fail(ErrWSSHandshakeTimeout);
  return dialWSOn(std::move(*tls), ctx, address, kWSSPath);
}

base::Result<std::unique_ptr<WSConn>> DialWSSWithOptions(std::string_view address,
                                                         std::chrono::nanoseconds timeout) {
  return DialWSSWithLookup(address, timeout, SystemLookupIP);
}

base::Result<std::unique_ptr<WSConn>> DialWSSWithLookup(std::string_view address, std::chrono::nanoseconds timeout,
                                                        const LookupFunc& lookup) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), OrDefault(timeout));
  auto conn = DialWSSContext(ctx, address, lookup);
  cancel();
  return conn;
}

}  // namespace tamrel::transport
