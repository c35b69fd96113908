#include "testpeers/ws_listener.h"

#include "base/encoding.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/errors.h"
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

base::Result<std::unique_ptr<WSListener>> WSListener::Listen(const base::AddrPort& local,
                                                             WSListenerOptions options) {
  StreamListenerOptions stream_options;
  stream_options.tls = std::move(options.tls);
  auto streams = StreamListener::Listen(local, std::move(stream_options));
  if (!streams) return base::Fail(streams.error());
  return std::unique_ptr<WSListener>(new WSListener(std::move(*streams)));
}

WSListener::~WSListener() { Close(); }

base::Result<std::unique_ptr<transport::StreamConn>> WSListener::upgrade(
    std::unique_ptr<transport::StreamConn> stream) {
  stream->SetDeadline(std::chrono::steady_clock::now() + transport::wsHandshakeTimeout);
  auto br = std::make_unique<transport::WSBufferedReader>(stream.get());
  auto request = transport::ReadHTTPRequestHead(*br);
  if (!request) return base::Fail(request.error());
  {
    std::lock_guard lock(mu_);
    last_ = *request;
  }
  const std::string key = request->Get("Sec-WebSocket-Key");
  if (request->method != "GET" || !EqualFold(request->Get("Upgrade"), "websocket") || key.empty()) {
    stream->Write(base::AsBytes(kBadRequest));
    return base::Fail(transport::WSError(transport::ErrWSProtocol, "not a WebSocket upgrade"));
  }
  const std::string answer = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n\r\n",
      transport::WSAcceptValue(key));
  if (auto sent = stream->Write(base::AsBytes(answer)); !sent) return base::Fail(sent.error());
  stream->SetDeadline(transport::kNoDeadline);
  return std::make_unique<transport::WSConn>(std::move(stream), std::move(br), /*client=*/false);
}

base::Result<std::unique_ptr<transport::StreamConn>> WSListener::Accept(base::SteadyTime deadline) {
  for (;;) {
    auto stream = streams_->Accept(deadline);
    if (!stream) return base::Fail(stream.error());
    auto ws = upgrade(std::move(*stream));
    if (ws) return ws;
  }
}

void WSListener::ServeTunnel(TunnelServer& server) {
  serverThread_ = std::jthread([this, &server] {
    for (;;) {
      auto ws = Accept();
      if (!ws) return;
      transport::CellOptions options;
      options.RecordShape = true;
      server.Serve(transport::NewCellConnWithOptions(std::move(*ws), options));
    }
  });
}

transport::HTTPHead WSListener::LastRequest() {
  std::lock_guard lock(mu_);
  return last_;
}

void WSListener::Close() {
  streams_->Close();
  if (serverThread_.joinable()) serverThread_.join();
}

}  // namespace tamrel::testpeers
