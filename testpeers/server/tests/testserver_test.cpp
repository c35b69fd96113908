// tamrel-testserver as its users see it: started as a child on loopback
// ports the system picks, read from its "listening" lines; clients handshake
// over UDP and each stream carrier's cells, get their virtual IP, ping
// through the tunnel and are logged, and a stalled one holds up no other;
// SIGTERM ends it cleanly, bad command lines exit 2 and unreadable
// certificates 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/netip.h"
#include "platform/testsupport/icmp.h"
#include "protocol/handshake.h"
#include "testpeers/server/tests/server_process.h"
#include "testpeers/server/tests/tunnel_client.h"
#include "transport/pump.h"

namespace tamrel::testpeers::server {
namespace {

namespace icmp = platform::testsupport;

const base::Addr kVIP = base::Addr::V4(10, 66, 0, 2);
// Nowhere: no packet leaves the server's in-memory echo device.
const icmp::IPv4 kPingTarget = {192, 0, 2, 7};

base::Bytes Identity(std::string_view user, std::string_view name, std::string_view type) {
  std::string text = std::string(1, '\x02') + std::string(user) + '\0' + std::string(name) + '\0' + std::string(type);
  return base::Bytes(text.begin(), text.end());
}

TEST(TestServerProgramTest, ServesEveryCarrierWithConfigurationPingsAndLogLines) {
  const std::vector<std::string> carriers = {"udp", "tcp", "tls", "ws", "wss", "quic"};
  // The certificate this process's secure WebSocket client trusts.
  const auto tls = CarrierServerTLS();
  ASSERT_TRUE(tls) << tls.error().Message();
  std::vector<std::string> args = {"--psk=" + kPSKHex, "--vip=" + kVIP.String(), "--cert=" + tls->certFile,
                                   "--key=" + tls->keyFile};
  for (const std::string& carrier : carriers) args.push_back("--" + carrier + "=127.0.0.1:0");
  ServerProcess server(args, {});
  ASSERT_TRUE(server.Started());
  std::vector<base::AddrPort> listening;
  for (const std::string& carrier : carriers) {
    const auto at = ListeningAt(server, carrier);
    ASSERT_TRUE(at) << carrier << ": " << server.Stderr();
    EXPECT_NE(at->Port(), 0) << carrier;
    listening.push_back(*at);
  }

  std::vector<Client> clients;
  std::uint16_t sequence = 1;
  for (std::size_t i = 0; i < carriers.size(); ++i) {
    const std::string& carrier = carriers[i];
    const base::AddrPort& at = listening[i];
    SCOPED_TRACE(carrier);
    auto client = Connect(carrier, at);
    ASSERT_TRUE(client) << client.error().Message();
    EXPECT_TRUE(server.LineStartingWith("handshake " + carrier + " 127.0.0.1:")) << carrier;
    EXPECT_EQ(transport::ParseIPConfig(client->Read()), kVIP);

    const icmp::IPv4 vip = kVIP.As4();
    const auto request = icmp::EchoRequest(vip, kPingTarget, sequence++);
    ASSERT_FALSE(client->tunnel->Send(request));
    const base::Bytes reply = client->Read();
    ASSERT_EQ(reply.size(), request.size());
    EXPECT_EQ(icmp::IcmpType(reply), icmp::kIcmpEchoReply);
    EXPECT_EQ(icmp::Destination(reply), vip);
    EXPECT_TRUE(std::equal(reply.begin() + 12, reply.begin() + 16, kPingTarget.begin()));
    // Identifier, sequence and data come back as they went.
    EXPECT_TRUE(std::equal(reply.begin() + 24, reply.end(), request.begin() + 24));
    // A packet whose checksums hold sums to zero, checksum included.
    EXPECT_EQ(icmp::InternetChecksum({reply.data(), icmp::ipv4MinHeaderLen}), 0);
    EXPECT_EQ(icmp::InternetChecksum({reply.data() + icmp::ipv4MinHeaderLen, reply.size() - icmp::ipv4MinHeaderLen}), 0);
    clients.push_back(std::move(*client));
  }

  Client& tcp = clients[1];
  ASSERT_FALSE(tcp.tunnel->Send(Identity("u-7", "Alice\nhandshake udp 1.2.3.4:5", "windows")));
  const auto identity = server.LineStartingWith("identity session ");
  ASSERT_TRUE(identity);
  // A client's text can neither end the line nor fake another.
  EXPECT_NE(identity->find("user 'u-7' name 'Alice\\x0ahandshake udp 1.2.3.4:5' client 'windows'"), std::string::npos)
      << *identity;

  ASSERT_FALSE(tcp.conn->Close());
  EXPECT_TRUE(server.LineStartingWith("close tcp 127.0.0.1:"));

  server.Signal(SIGTERM);
  EXPECT_TRUE(server.LineStartingWith("stopped"));
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A client that connects and sends nothing gets the carrier's handshake
// time (seconds) before the server drops it; meanwhile it must hold up no
// other client's handshake.
TEST(TestServerProgramTest, StalledTLSClientHoldsUpNoOther) {
  const auto tls = CarrierServerTLS();
  ASSERT_TRUE(tls) << tls.error().Message();
  ServerProcess server({"--psk=" + kPSKHex, "--tls=127.0.0.1:0", "--cert=" + tls->certFile, "--key=" + tls->keyFile},
                       {});
  ASSERT_TRUE(server.Started());
  const auto at = ListeningAt(server, "tls");
  ASSERT_TRUE(at) << server.Stderr();

  const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(at->Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);

  auto client = Connect("tls", *at);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_TRUE(server.LineStartingWith("handshake tls 127.0.0.1:"));
  // Neither data nor the end of the stream: the server still waits on the
  // stalled client, so the second one's handshake did not wait for it.
  pollfd p{.fd = stalled, .events = POLLIN | POLLRDHUP, .revents = 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the stalled client was dropped first";
  close(stalled);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// The certificate files are the QUIC listener's too: one it cannot read stops
// the program before it serves, as it does for TLS.
TEST(TestServerProgramTest, UnreadableCertificateStopsEveryCarrierThatPresentsIt) {
  for (const std::string carrier : {"tls", "wss", "quic"}) {
    SCOPED_TRACE(carrier);
    ServerProcess server({"--psk=" + kPSKHex, "--" + carrier + "=127.0.0.1:0", "--cert=/nonexistent/cert.pem",
                          "--key=/nonexistent/key.pem"},
                         {});
    ASSERT_TRUE(server.Started());
    EXPECT_EQ(server.NextLine(), std::nullopt) << "nothing served";
    const std::string err = server.Stderr();
    EXPECT_TRUE(err.starts_with("tamrel-testserver: listen " + carrier + " 127.0.0.1:0: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(server.Wait(), 1);
  }
}

TEST(TestServerProgramTest, KeyFromTheEnvironmentAndTamperedHellosRefused) {
  ServerProcess server({"--udp=127.0.0.1:0"}, {"TAMREL_TESTSERVER_PSK=" + kPSKHex});
  ASSERT_TRUE(server.Started());
  const auto at = ListeningAt(server, "udp");
  ASSERT_TRUE(at) << server.Stderr();

  // A hello under the key with its MAC broken: it looks like one, and fails.
  std::vector<std::uint8_t> tampered = protocol::NewClientHandshaker(kPSK).value().Hello();
  tampered.back() ^= 0x01;
  auto udp = transport::ListenUDP(kLoopback).value();
  ASSERT_TRUE(udp->WriteTo(tampered, *at));
  EXPECT_TRUE(server.LineStartingWith("hello refused udp 127.0.0.1:"));

  // The key the environment gave is the one the server answers under.
  auto client = Connect("udp", *at);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_TRUE(server.LineStartingWith("handshake udp 127.0.0.1:"));

  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST(TestServerProgramTest, RefusesBadCommandLinesWithOneLineAndExitTwo) {
  const std::string psk = "--psk=" + kPSKHex;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"no key at all", {"--udp=127.0.0.1:0"}, {}},
      {"key too short", {"--psk=abcd", "--udp=127.0.0.1:0"}, {}},
      {"key not hex", {"--psk=" + std::string(64, 'z'), "--udp=127.0.0.1:0"}, {}},
      {"environment key too short", {"--udp=127.0.0.1:0"}, {"TAMREL_TESTSERVER_PSK=abcd"}},
      {"unknown flag", {psk, "--udp=127.0.0.1:0", "--sctp=127.0.0.1:0"}, {}},
      {"flag without value", {psk, "--udp"}, {}},
      {"flag given twice", {psk, "--udp=127.0.0.1:0", "--udp=127.0.0.1:0"}, {}},
      {"bare argument", {psk, "--udp=127.0.0.1:0", "serve"}, {}},
      {"address without port", {psk, "--tcp=127.0.0.1"}, {}},
      {"host name for address", {psk, "--tcp=localhost:80"}, {}},
      {"IPv6 virtual IP", {psk, "--udp=127.0.0.1:0", "--vip=fd00::2"}, {}},
      {"no listener", {psk, "--vip=10.66.0.2"}, {}},
      {"certificate without key", {psk, "--tls=127.0.0.1:0", "--cert=/nonexistent.pem"}, {}},
      {"empty TUN name", {psk, "--udp=127.0.0.1:0", "--tun="}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(c.args, c.env);
    ASSERT_TRUE(server.Started());
    EXPECT_EQ(server.NextLine(), std::nullopt) << "nothing served";
    const std::string err = server.Stderr();
    EXPECT_TRUE(err.starts_with("tamrel-testserver: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(server.Wait(), 2);
  }
}

TEST(TestServerProgramTest, HelpExitsZero) {
  ServerProcess server({"--help"}, {});
  ASSERT_TRUE(server.Started());
  EXPECT_EQ(server.LineStartingWith("usage: tamrel-testserver"), "usage: tamrel-testserver [flags]");
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace tamrel::testpeers::server
