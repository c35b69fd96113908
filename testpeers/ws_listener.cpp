#include "testpeers/ws_listener.h"

#include "base/encoding.h"
#include "transport/conn/errors.h"
#include "transport/ws/ws_conn.h"
#include "transport/ws/ws_frame.h"

namespace tamrel::testpeers {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

base::Result<std::unique_ptr<WSListener>> WSListener::Listen(const base::AddrPort& local, WSListenerOptions options) {
  auto parts = Open(local, options);
  if (!parts) return base::Fail(parts.error());
  return std::unique_ptr<WSListener>(new WSListener(std::move(*parts)));
}

WSListener::~WSListener() { Close(); }

base::Result<CarrierListener::Handshake> WSListener::NextArrival(base::SteadyTime deadline) {
  auto secured = StreamListener::NextArrival(deadline);
  if (!secured) return base::Fail(secured.error());
  return Handshake([this, secure = std::move(*secured)](
                       base::SteadyTime deadline) mutable -> base::Result<std::unique_ptr<transport::StreamConn>> {
    auto stream = secure(deadline);
    if (!stream) return base::Fail(stream.error());
    return upgrade(std::move(*stream));
  });
}

base::Result<std::unique_ptr<transport::StreamConn>> WSListener::upgrade(
    std::unique_ptr<transport::StreamConn> stream) {
  if (base::Error err = stream->SetDeadline(std::chrono::steady_clock::now() + transport::wsHandshakeTimeout)) {
    return base::Fail(err);
  }
  auto br = std::make_unique<transport::WSBufferedReader>(stream.get());
  auto request = transport::ReadHTTPRequestHead(*br);
  if (!request) return base::Fail(request.error());
  {
    std::lock_guard lock(mu_);
    last_ = *request;
  }
  const std::string key = request->Get("Sec-WebSocket-Key");
  if (request->method != "GET" || !EqualFold(request->Get("Upgrade"), "websocket") || key.empty()) {
    base::IgnoreError(stream->Write(base::AsBytes(kBadRequest)), "the client is dropped whether the answer leaves");
    return base::Fail(transport::WSError(transport::ErrWSProtocol, "not a WebSocket upgrade"));
  }
  const std::string answer = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n\r\n",
      transport::WSAcceptValue(key));
  if (auto sent = stream->Write(base::AsBytes(answer)); !sent) return base::Fail(sent.error());
  if (base::Error err = stream->SetDeadline(transport::kNoDeadline)) return base::Fail(err);
  return std::make_unique<transport::WSConn>(std::move(stream), std::move(br), /*client=*/false);
}

transport::HTTPHead WSListener::LastRequest() {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace tamrel::testpeers
