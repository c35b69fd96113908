#include "transport/ws/ws_dial.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/encoding.h"
#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/ws/ws_frame.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);

std::string KeyOf(const std::string& request) {
  const std::string field = "Sec-WebSocket-Key: ";
  auto at = request.find(field);
  if (at == std::string::npos) return {};
  return request.substr(at + field.size(), request.find("\r\n", at) - at - field.size());
}

std::string Accept101(const std::string& key, std::string_view connection = "Upgrade") {
  return fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: {}\r\nSec-WebSocket-Accept: {}\r\n\r\n",
      connection, WSAcceptValue(key));
}

// A one-connection server that reads the upgrade request and answers with
// whatever answer(key) gives, then holds the connection until the test ends
// or, with hangUp, closes it at once.
class CannedServer {
 public:
  explicit CannedServer(std::function<std::string(const std::string& key)> answer, bool hangUp = false,
                        const base::AddrPort& local = kLoopback) {
    auto listener = ListenTCP(local);
    EXPECT_TRUE(listener) << listener.error().Message();
    listener_ = std::move(*listener);
    thread_ = std::jthread([this, answer = std::move(answer), hangUp] {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::string request;
      std::uint8_t buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = (*conn)->Read(buf);
        if (!n) return;
        request.append(reinterpret_cast<char*>(buf), *n);
      }
      {
        std::lock_guard lock(mu_);
        request_ = request;
      }
      std::string reply = answer(KeyOf(request));
      if (!reply.empty()) (*conn)->Write(base::AsBytes(reply));
      if (!hangUp) conn_ = std::move(*conn);
    });
  }
  ~CannedServer() { listener_->Close(); }

  std::string Address() const { return listener_->Addr().String(); }
  std::string Request() {
    thread_.join();
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  std::unique_ptr<TCPListener> listener_;
  std::mutex mu_;
  std::string request_;
  std::unique_ptr<TCPConn> conn_;
  std::jthread thread_;
};

TEST(WSDial, RequestIsSentByteForByte) {
  CannedServer server([](const std::string& key) { return Accept101(key); });
  auto conn = DialWSWithOptions(server.Address(), "/tunnel", 2s);
  ASSERT_TRUE(conn) << conn.error().Message();
  std::string request = server.Request();
  std::string key = KeyOf(request);
  auto raw_key = base::Base64Decode(key);
  ASSERT_TRUE(raw_key);
  EXPECT_EQ(raw_key->size(), 16u);
  EXPECT_EQ(request,
            "GET /tunnel HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: " +
                key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WSDial, HostValueDropsPortAndBrackets) {
  EXPECT_EQ(WSHostValue("example.com:443"), "example.com");
  EXPECT_EQ(WSHostValue("[::1]:8080"), "::1");
  EXPECT_EQ(WSHostValue("no-port"), "no-port");
  EXPECT_EQ(WSUpgradeRequest("h", "", "k").substr(0, 16), "GET / HTTP/1.1\r\n");
}

TEST(WSDial, AnswerChecks) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> answer;
    std::string error;  // empty: the upgrade succeeds
    bool protocol = false;
    bool hangUp = false;
  };
  const std::string proto = ErrWSProtocol.Message();
  const Case cases[] = {
      {"plain 101", [](const std::string& k) { return Accept101(k); }, ""},
      {"keep-alive and upgrade tokens", [](const std::string& k) { return Accept101(k, "keep-alive, Upgrade"); }, ""},
      {"header names and upgrade value in other case",
       [](const std::string& k) {
         return "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-accept: " +
                WSAcceptValue(k) + "\r\n\r\n";
       },
       ""},
      {"status 200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "tamrel/transport: WS 握手响应 200（want 101）"},
      {"no upgrade header",
       [](const std::string& k) {
         return "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + WSAcceptValue(k) + "\r\n\r\n";
       },
       proto + ": missing Upgrade response headers", true},
      {"connection without upgrade token", [](const std::string& k) { return Accept101(k, "keep-alive"); },
       proto + ": missing Upgrade response headers", true},
      {"wrong accept", [](const std::string&) { return Accept101("another key"); },
       proto + ": Sec-WebSocket-Accept 不匹配", true},
      {"header block over 16 KiB",
       [](const std::string& k) {
         return "HTTP/1.1 101 OK\r\nX-Filler: " + std::string(wsMaxUpgradeHeaderBytes, 'f') + "\r\n" +
                Accept101(k).substr(34);
       },
       proto + ": upgrade answer header block exceeds 16384 bytes", true},
      {"closed without an answer", [](const std::string&) { return std::string(); }, "unexpected EOF", false, true},
      {"closed inside the header block",
       [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"); },
       "unexpected EOF", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.answer, c.hangUp);
    auto conn = DialWSWithOptions(server.Address(), "/", 2s);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().Message();
      continue;
    }
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), c.error);
    EXPECT_EQ(base::Is(conn.error(), ErrWSProtocol), c.protocol);
  }
}

TEST(WSDial, BytesRightBehindTheAnswerAreNotLost) {
  CannedServer server([](const std::string& key) {
    std::vector<std::uint8_t> frame;
    AppendWSFrame(frame, wsOpBinary, base::AsBytes("first cell"), /*masked=*/false);
    return Accept101(key) + std::string(frame.begin(), frame.end());
  });
  auto conn = DialWSWithOptions(server.Address(), "/", 2s);
  ASSERT_TRUE(conn) << conn.error().Message();
  std::uint8_t buf[32];
  auto n = (*conn)->Read(buf);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "first cell");
}

TEST(WSDial, SilentServerFailsAtTheTimeLimitAndTheDeadlineIsClearedAfterSuccess) {
  CannedServer silent([](const std::string&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  auto conn = DialWSWithOptions(silent.Address(), "/", 100ms);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(IsTimeout(conn.error())) << conn.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  CannedServer server([](const std::string& key) { return Accept101(key); });
  auto ok = DialWSWithOptions(server.Address(), "/", 100ms);
  ASSERT_TRUE(ok) << ok.error().Message();
  std::this_thread::sleep_for(150ms);
  std::uint8_t byte = 1;
  EXPECT_TRUE((*ok)->Write({&byte, 1})) << "no deadline left from the upgrade";
}

TEST(WSDial, RefusedConnectionGivesTheDialError) {
  auto listener = ListenTCP(kLoopback);
  ASSERT_TRUE(listener);
  std::string address = (*listener)->Addr().String();
  (*listener)->Close();
  auto conn = DialWSWithOptions(address, "/", 1s);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().Message().find("connection refused"), std::string::npos) << conn.error().Message();
}

TEST(WSSHost, Validation) {
  struct Case {
    std::string host;
    const base::Error* error;
  };
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(62, 'd');  // 254 characters
  const Case cases[] = {
      {"tunnel.example.com", nullptr},
      {"a-1.b2.example", nullptr},
      {std::string(63, 'x') + ".example", nullptr},
      {"192.0.2.7", &ErrWSSRequiresDomain},
      {"::ffff:192.0.2.7", &ErrWSSRequiresDomain},
      {"localhost", &ErrWSSRequiresDomain},
      {long_name, &ErrWSSRequiresDomain},
      {std::string(64, 'x') + ".example", &ErrWSSInvalidDomain},
      {"-edge.example.com", &ErrWSSInvalidDomain},
      {"edge-.example.com", &ErrWSSInvalidDomain},
      {"under_score.example.com", &ErrWSSInvalidDomain},
      {"example.com.", &ErrWSSInvalidDomain},
      {"a..example", &ErrWSSInvalidDomain},
  };
  for (const auto& c : cases) {
    base::Error err = ValidateWSSHost(c.host);
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << c.host << ": " << err.Message();
    } else {
      EXPECT_TRUE(err == *c.error) << c.host << ": " << err.Message();
    }
  }
  EXPECT_EQ(ErrWSSRequiresDomain.Message(), "wss requires a DNS domain");
  EXPECT_EQ(ErrWSSInvalidDomain.Message(), "invalid wss domain");
}

TEST(WSSDial, HostChecksComeBeforeAnyConnection) {
  EXPECT_TRUE(DialWSSWithOptions("127.0.0.1:443", 1s).error() == ErrWSSRequiresDomain);
  EXPECT_TRUE(DialWSSWithOptions("bad_name.example:443", 1s).error() == ErrWSSInvalidDomain);
  EXPECT_NE(DialWSSWithOptions("no-port.example", 1s).error().Message().find("missing port"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::transport
