// The carrier ladder's tests run in a private network namespace: the TLS
// rung is fixed at port 443, and host names that resolve nowhere fail at
// once there, with nothing leaving the machine. A private mount namespace
// maps the secure WebSocket test name to loopback in the hosts file, so the
// rungs resolve it the way they resolve any server.
#pragma once

#include <sys/mount.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "bridge/connect.h"
#include "base/testsupport/log_capture.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "testpeers/carriers.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_listener.h"
#include "testpeers/tunnel_server.h"
#include "testpeers/ws_listener.h"
#include "transport/conn/udp.h"

namespace tamrel::bridge::testing {

inline const base::Bytes kPSK(32, 0x5C);
inline const base::Addr kVIP = base::Addr::V4(10, 66, 0, 2);
inline const base::Addr kLoopback = base::Addr::V4(127, 0, 0, 1);
inline constexpr std::uint16_t kTLSRungPort = 443;

inline std::string loopbackAddress(std::uint16_t port) { return base::AddrPort(kLoopback, port).String(); }

// A hosts file that also names the secure WebSocket test server, over the
// real one inside a mount namespace of the calling thread.
inline std::optional<std::string> mapWSSTestNameToLoopback() {
  if (unshare(CLONE_NEWNS) != 0) return "cannot create a mount namespace (unshare -m)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make / private";
  std::stringstream hosts;
  hosts << std::ifstream("/etc/hosts").rdbuf() << "\n127.0.0.1 " << testpeers::wssTestName << "\n";
  const std::string path = ::testing::TempDir() + "bridge_ladder_hosts";
  std::ofstream(path) << hosts.str();
  if (mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "cannot bind a hosts file";
  return std::nullopt;
}

// Once per process: gtest runs every test on the thread that entered.
inline const std::optional<std::string>& ladderNamespace() {
  static const std::optional<std::string> why = [] {
    if (auto cannot = platform::testsupport::EnterPrivateNetworkNamespace()) return cannot;
    return mapWSSTestNameToLoopback();
  }();
  return why;
}

using base::testsupport::LogCapture;

class LadderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& why = ladderNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
  }

  void TearDown() override {
    for (auto& listener : listeners_) listener->Close();
    if (server_) server_->Stop();
    for (auto& hole : blackholes_) base::IgnoreError(hole->Close(), "the test is over");
  }

  testpeers::TunnelServer& server(testpeers::TunnelServerOptions options = {}) {
    if (!server_) {
      options.psk = kPSK;
      options.virtualIP = kVIP;
      auto started = testpeers::TunnelServer::Start(std::move(options));
      EXPECT_TRUE(started) << started.error().Message();
      server_ = std::move(started.value());
    }
    return *server_;
  }

  // The tunnel server on a UDP socket of 127.0.0.1 (port 0: a free one).
  std::uint16_t serveUDP(std::uint16_t port = 0) {
    auto socket = transport::ListenUDP(base::AddrPort(kLoopback, port));
    EXPECT_TRUE(socket) << socket.error().Message();
    const std::uint16_t bound = (*socket)->LocalAddr().Port();
    server().Serve(std::shared_ptr<transport::PacketConn>(std::move(*socket)));
    return bound;
  }

  // A UDP socket bound on 127.0.0.1 and never read: hellos vanish there.
  std::uint16_t blackholeUDP(std::uint16_t port = 0) {
    auto socket = transport::ListenUDP(base::AddrPort(kLoopback, port));
    EXPECT_TRUE(socket) << socket.error().Message();
    blackholes_.push_back(std::move(*socket));
    return blackholes_.back()->LocalAddr().Port();
  }

  // The tunnel server behind a TCP or TLS listener on 127.0.0.1.
  std::uint16_t serveStream(std::uint16_t port, testpeers::StreamListenerOptions options,
                            transport::CellOptions cells) {
    auto listener = testpeers::StreamListener::Listen(base::AddrPort(kLoopback, port), std::move(options));
    EXPECT_TRUE(listener) << listener.error().Message();
    (*listener)->ServeTunnel(server(), cells);
    listeners_.push_back(std::move(*listener));
    return listeners_.back()->Addr().Port();
  }

  // The tunnel server behind a secure WebSocket listener on 127.0.0.1,
  // with a certificate for testpeers::wssTestName from wssCAFile().
  std::uint16_t serveWSS() {
    auto certs = testpeers::TestCertificates::Make({std::string(testpeers::wssTestName)});
    EXPECT_TRUE(certs) << certs.error().Message();
    wssCerts_.emplace(std::move(*certs));
    testpeers::StreamListenerOptions options{
        .tls = testpeers::TLSServerOptions{.certFile = wssCerts_->CertFile(), .keyFile = wssCerts_->KeyFile()}};
    auto listener = testpeers::WSListener::Listen(base::AddrPort(kLoopback, 0), std::move(options));
    EXPECT_TRUE(listener) << listener.error().Message();
    (*listener)->ServeTunnel(server(), testpeers::Carrier("wss").cells);
    listeners_.push_back(std::move(*listener));
    return listeners_.back()->Addr().Port();
  }

  const std::string& wssCAFile() const { return wssCerts_->CAFile(); }

  static testpeers::StreamListenerOptions tlsOptions(bool plainToo = false) {
    auto tls = testpeers::CarrierServerTLS();
    EXPECT_TRUE(tls) << tls.error().Message();
    return {.tls = std::move(tls.value()), .plainToo = plainToo};
  }

  std::optional<testpeers::TestCertificates> wssCerts_;
  std::unique_ptr<testpeers::TunnelServer> server_;
  std::vector<std::unique_ptr<transport::UDPConn>> blackholes_;
  std::vector<std::unique_ptr<testpeers::CarrierListener>> listeners_;
};

}  // namespace tamrel::bridge::testing
