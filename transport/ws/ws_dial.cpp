#include "transport/ws/ws_dial.h"

#include <openssl/rand.h>

#include <algorithm>

#include "base/context.h"
#include "base/encoding.h"
#include "base/netip.h"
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

std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds timeout) {
  return timeout <= std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds(wsHandshakeTimeout) : timeout;
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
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

base::Result<std::unique_ptr<WSConn>> dialWSOn(std::unique_ptr<StreamConn> conn, std::string_view address,
                                               std::string_view path, std::chrono::nanoseconds timeout) {
  conn->SetDeadline(std::chrono::steady_clock::now() + timeout);
  // Runs while the stream is still open, whether it ends up in the result
  // or is about to be closed.
  struct ClearDeadline {
    StreamConn* conn;
    ~ClearDeadline() { conn->SetDeadline(kNoDeadline); }
  } clear{conn.get()};

  std::uint8_t raw_key[kKeyBytes];
  if (RAND_bytes(raw_key, sizeof raw_key) != 1) {
    return base::Fail(base::NewError("tamrel/transport: WebSocket key: random source failed"));
  }
  const std::string key = base::Base64Encode(raw_key);
  const std::string request = WSUpgradeRequest(WSHostValue(address), path, key);
  if (auto sent = conn->Write(base::AsBytes(request)); !sent) return base::Fail(sent.error());

  auto br = std::make_unique<WSBufferedReader>(conn.get());
  auto response = ReadHTTPResponseHead(*br);
  if (!response) return base::Fail(response.error());
  if (base::Error err = CheckWSUpgradeResponse(*response, key)) return base::Fail(err);

  return std::make_unique<WSConn>(std::move(conn), std::move(br), /*client=*/true);
}

base::Result<std::unique_ptr<WSConn>> DialWSWithOptions(std::string_view address, std::string_view path,
                                                        std::chrono::nanoseconds timeout) {
  timeout = OrDefault(timeout);
  auto tcp = DialTCPWithOptions(address, timeout);
  if (!tcp) return base::Fail(tcp.error());
  return dialWSOn(std::move(*tcp), address, path, timeout);
}

base::Result<std::unique_ptr<WSConn>> DialWSSWithOptions(std::string_view address,
                                                         std::chrono::nanoseconds timeout) {
  return DialWSSWithLookup(address, timeout, SystemLookupIP);
}

base::Result<std::unique_ptr<WSConn>> DialWSSWithLookup(std::string_view address, std::chrono::nanoseconds timeout,
                                                        const LookupFunc& lookup) {
  timeout = OrDefault(timeout);
  auto split = SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  const std::string host = split->first;
  if (base::Error err = ValidateWSSHost(host)) return base::Fail(err);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto [ctx, cancel] = base::Context::WithDeadline(base::Context::Background(), deadline);
  auto tcp = DialTCPContext(ctx, address, lookup);
  cancel();
  if (!tcp) return base::Fail(tcp.error());
  (*tcp)->SetDeadline(deadline);
  auto tls = NewVerifyingTLSClient(std::move(*tcp), host);
  if (!tls) return base::Fail(tls.error());
  if (base::Error err = (*tls)->Handshake()) return base::Fail(err);

  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return base::Fail(ErrWSSHandshakeTimeout);
  return dialWSOn(std::move(*tls), address, kWSSPath, left);
}

}  // namespace tamrel::transport
