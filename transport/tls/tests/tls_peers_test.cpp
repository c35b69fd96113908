// The TLS carrier's browser-like client against servers nobody here wrote:
// openssl s_server on loopback, and gnutls-serv (which listens on every
// address) inside a private network namespace. Every TLS 1.3 suite the client
// offers, with an x25519 key share and with a HelloRetryRequest to P-256,
// data both ways through the server's own echo; a TLS 1.2-only server is
// accepted and a TLS 1.1-only one refused. Against a server on BoringSSL,
// the post-quantum hybrid key exchange and a brotli-compressed certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "testpeers/stream_certs.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tests/boringssl_peer/boringssl_server.h"
#include "transport/tls/tests/peer_server.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using testsupport::PeerServer;
using ::testing::HasSubstr;
using ::testing::Not;

enum class KeyShare { kX25519, kRetryToP256 };
enum class ServerKey { kP256, kRSA };

struct Suite {
  const char* name;
  const char* openssl;  // as s_server's -ciphersuites names it
  const char* gnutls;   // as a GnuTLS priority string names its cipher
};
constexpr Suite kSuites[] = {
    {"AES-128-GCM", "TLS_AES_128_GCM_SHA256", "AES-128-GCM"},
    {"AES-256-GCM", "TLS_AES_256_GCM_SHA384", "AES-256-GCM"},
    {"ChaCha20-Poly1305", "TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305"},
};
constexpr KeyShare kKeyShares[] = {KeyShare::kX25519, KeyShare::kRetryToP256};

std::string caseName(const Suite& suite, KeyShare share) {
  return std::string(suite.name) + (share == KeyShare::kX25519 ? " with x25519" : " after a retry to P-256");
}

// A line of 1.5 KB that differs from its own reverse, so that the reversing
// server's answer shows it read every byte.
std::string message() {
  std::string text;
  for (int i = 0; text.size() < 1500; ++i) text += "tamrel-" + std::to_string(i) + " ";
  return text;
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// What the client saw of one session: the handshake's error, or what the
// server answered to one line and the protocol it chose.
struct ClientSession {
  base::Error handshakeErr;
  std::string reply;
  std::string alpn;  // the application protocol the server chose
};

ClientSession talk(const std::string& address, const std::string& line, std::size_t replySize) {
  ClientSession s;
  auto raw = DialTCPWithOptions(address, 3s);
  if (!raw) {
    s.handshakeErr = raw.error();
    return s;
  }
  auto client = NewBrowserLikeTLSClient(std::move(*raw), "tunnel.test");
  if (!client) {
    s.handshakeErr = client.error();
    return s;
  }
  EXPECT_FALSE((*client)->SetDeadline(std::chrono::steady_clock::now() + 5s));
  s.handshakeErr = (*client)->Handshake();
  if (!s.handshakeErr) {
    s.alpn = (*client)->NegotiatedProtocol();
    auto wrote = (*client)->Write(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    EXPECT_TRUE(wrote) << wrote.error().Message();
    std::string reply(replySize, '\0');
    const base::Error readErr =
        ReadFull(**client, std::span(reinterpret_cast<std::uint8_t*>(reply.data()), reply.size()));
    EXPECT_FALSE(readErr) << readErr.Message();
    s.reply = std::move(reply);
  }
  EXPECT_FALSE((*client)->Close());
  return s;
}

class PeerTest : public ::testing::Test {
 protected:
  // One session of the client and what the server reported of it.
  struct Run {
    ClientSession client;
    std::string serverOutput;
  };

  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"tunnel.test", "127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_ = new testpeers::TestCertificates(std::move(*made));
    // The only suites of the client that TLS 1.1 can use (AES-CBC with SHA-1)
    // need an RSA key: without one a TLS 1.1 server fails for want of a
    // shared suite instead of over the version.
    std::string dir = (std::filesystem::temp_directory_path() / "tamrel-tls-peers-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    rsaDir_ = dir;
    ASSERT_EQ(platform::testsupport::RunProgram({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt",
                                                 "rsa_keygen_bits:2048", "-out", RSAKeyFile()}),
              0);
    ASSERT_EQ(platform::testsupport::RunProgram({"openssl", "req", "-x509", "-key", RSAKeyFile(), "-out",
                                                 RSACertFile(), "-days", "1", "-subj", "/CN=tunnel.test"}),
              0);
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
    std::filesystem::remove_all(rsaDir_);
  }

  static std::string RSACertFile() { return rsaDir_ + "/rsa.crt"; }
  static std::string RSAKeyFile() { return rsaDir_ + "/rsa.key"; }
  static std::string CertFile(ServerKey key) { return key == ServerKey::kRSA ? RSACertFile() : certs_->CertFile(); }
  static std::string KeyFile(ServerKey key) { return key == ServerKey::kRSA ? RSAKeyFile() : certs_->KeyFile(); }

  static testpeers::TestCertificates* certs_;
  static std::string rsaDir_;
};

testpeers::TestCertificates* PeerTest::certs_ = nullptr;
std::string PeerTest::rsaDir_;

// openssl s_server for one connection, reversing each line it reads (-rev)
// and reporting every handshake message it sees (-msg).
class OpenSSLServerTest : public PeerTest {
 protected:
  // The server with extra options, one session of the client against it.
  static Run Serve(const std::vector<std::string>& options, ServerKey key = ServerKey::kP256) {
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-rev", "-msg", "-alpn",
                                     "http/1.1", "-cert",   CertFile(key), "-key",     KeyFile(key)};
    args.insert(args.end(), options.begin(), options.end());
    PeerServer server("openssl", args);
    EXPECT_TRUE(server.Started());
    Run run;
    const auto listening = server.WaitFor("ACCEPT 127.0.0.1:");
    if (!listening) {
      ADD_FAILURE() << "s_server did not listen: " << server.Output();
      return run;
    }
    const std::size_t start = std::string_view("ACCEPT ").size();
    const std::string address = listening->substr(start, listening->find('\n') - start);
    const std::string line = message();
    run.client = talk(address, line + "\n", line.size() + 1);
    if (!run.client.handshakeErr) {
      std::string reversed(line.rbegin(), line.rend());
      EXPECT_EQ(run.client.reply, reversed + "\n");
    }
    // -naccept 1: the server ends once the client has gone; its report is
    // complete only then.
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    run.serverOutput = server.Output();
    return run;
  }
};

TEST_F(OpenSSLServerTest, EverySuiteWithX25519AndAfterARetryToP256) {
  for (const Suite& suite : kSuites) {
    for (KeyShare share : kKeyShares) {
      SCOPED_TRACE(caseName(suite, share));
      // The server takes only one group: x25519 is the client's own key
      // share, P-256 one it has to be asked for.
      Run run = Serve({"-tls1_3", "-ciphersuites", suite.openssl, "-groups",
                       share == KeyShare::kX25519 ? "X25519" : "P-256"});
      ASSERT_FALSE(run.client.handshakeErr) << run.client.handshakeErr.Message() << "\n" << run.serverOutput;
      EXPECT_EQ(run.client.alpn, "http/1.1");
      EXPECT_THAT(run.serverOutput, HasSubstr("Protocol version: TLSv1.3"));
      EXPECT_THAT(run.serverOutput, HasSubstr(std::string("Ciphersuite: ") + suite.openssl));
      // A HelloRetryRequest shows as the client's second ClientHello.
      EXPECT_EQ(count(run.serverOutput, ", ClientHello\n"), share == KeyShare::kX25519 ? 1u : 2u);
    }
  }
}

TEST_F(OpenSSLServerTest, TLS12IsAcceptedAndTLS11Refused) {
  Run tls12 = Serve({"-tls1_2"});
  ASSERT_FALSE(tls12.client.handshakeErr) << tls12.client.handshakeErr.Message() << "\n" << tls12.serverOutput;
  EXPECT_THAT(tls12.serverOutput, HasSubstr("Protocol version: TLSv1.2"));
  EXPECT_EQ(tls12.client.alpn, "http/1.1");

  // TLS 1.1 needs SHA-1 signatures, which only security level 0 allows: the
  // server would otherwise fail on its own and prove nothing. It reads the
  // client's supported versions, finds no TLS 1.1 there and refuses first.
  Run tls11 = Serve({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, ServerKey::kRSA);
  ASSERT_TRUE(tls11.client.handshakeErr);
  EXPECT_THAT(tls11.client.handshakeErr.Message(), HasSubstr("alert protocol version"));
  EXPECT_THAT(tls11.serverOutput, HasSubstr("unsupported protocol"));
  EXPECT_THAT(tls11.serverOutput, Not(HasSubstr("CONNECTION ESTABLISHED")));
}

// gnutls-serv echoing what it reads (--echo), reporting each session and,
// at debug level 4, its handshake decisions.
class GnuTLSServerTest : public PeerTest {
 protected:
  void SetUp() override {
    // gnutls-serv listens on every address of the machine: only a namespace
    // of the test's own keeps that off the host's networks.
    if (auto why = platform::testsupport::EnterPrivateNetworkNamespace()) TAMREL_SKIP_PRIVILEGED(*why);
  }

  // The server with a priority string on its own port (one per case, so
  // that no case waits for another's socket), one session of the client.
  static Run Serve(const std::string& priority, ServerKey key = ServerKey::kP256) {
    const std::string port = std::to_string(nextPort_++);
    PeerServer server("gnutls-serv", {"--echo", "--port", port, "--x509certfile", CertFile(key), "--x509keyfile",
                                      KeyFile(key), "--priority", priority, "--alpn", "http/1.1", "--debug", "4"});
    EXPECT_TRUE(server.Started());
    Run run;
    if (!server.WaitFor("listening on IPv4 0.0.0.0 port " + port + "...done")) {
      ADD_FAILURE() << "gnutls-serv did not listen: " << server.Output();
      return run;
    }
    const std::string line = message();
    run.client = talk("127.0.0.1:" + port, line + "\n", line.size() + 1);
    if (!run.client.handshakeErr) {
      EXPECT_EQ(run.client.reply, line + "\n");
    }
    // The server keeps listening; SIGTERM ends it with its report flushed.
    EXPECT_TRUE(server.Stop()) << server.Output();
    run.serverOutput = server.Output();
    return run;
  }

  static int nextPort_;
};

int GnuTLSServerTest::nextPort_ = 4433;

TEST_F(GnuTLSServerTest, EverySuiteWithX25519AndAfterARetryToP256) {
  for (const Suite& suite : kSuites) {
    for (KeyShare share : kKeyShares) {
      SCOPED_TRACE(caseName(suite, share));
      const std::string group = share == KeyShare::kX25519 ? "X25519" : "SECP256R1";
      Run run = Serve(std::string("NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+") + suite.gnutls +
                      ":-GROUP-ALL:+GROUP-" + group);
      ASSERT_FALSE(run.client.handshakeErr) << run.client.handshakeErr.Message() << "\n" << run.serverOutput;
      EXPECT_EQ(run.client.alpn, "http/1.1");
      EXPECT_THAT(run.serverOutput, HasSubstr("- Version: TLS1.3"));
      EXPECT_THAT(run.serverOutput, HasSubstr(std::string("- Cipher: ") + suite.gnutls + "\n"));
      EXPECT_THAT(run.serverOutput, HasSubstr("(ECDHE-" + group + ")"));
      const auto retry = HasSubstr("requesting retry with group SECP256R1");
      if (share == KeyShare::kX25519) {
        EXPECT_THAT(run.serverOutput, Not(retry));
      } else {
        EXPECT_THAT(run.serverOutput, retry);
      }
    }
  }
}

TEST_F(GnuTLSServerTest, TLS12IsAcceptedAndTLS11Refused) {
  Run tls12 = Serve("NORMAL:-VERS-ALL:+VERS-TLS1.2");
  ASSERT_FALSE(tls12.client.handshakeErr) << tls12.client.handshakeErr.Message() << "\n" << tls12.serverOutput;
  EXPECT_THAT(tls12.serverOutput, HasSubstr("- Version: TLS1.2"));
  EXPECT_EQ(tls12.client.alpn, "http/1.1");

  // This server answers with TLS 1.1 regardless, so the client is the one
  // that refuses.
  Run tls11 = Serve("NORMAL:-VERS-ALL:+VERS-TLS1.1", ServerKey::kRSA);
  ASSERT_TRUE(tls11.client.handshakeErr);
  EXPECT_THAT(tls11.client.handshakeErr.Message(), HasSubstr("unsupported protocol"));
  EXPECT_THAT(tls11.serverOutput, HasSubstr("Selected version TLS1.1"));
  EXPECT_THAT(tls11.serverOutput, Not(HasSubstr("- Version: TLS1.1")));
}

using BoringSSLServerTest = PeerTest;

TEST_F(BoringSSLServerTest, HybridKeyExchangeAndBrotliCompressedCertificate) {
  auto server = testsupport::BoringSSLServer::Start(
      {.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile(), .brotliCertificate = true});
  ASSERT_TRUE(server) << server.error().Message();
  const std::string line = message();
  ClientSession client = talk((*server)->Address(), line, line.size());
  const testsupport::BoringSSLSessionReport report = (*server)->Finish();
  ASSERT_FALSE(client.handshakeErr) << client.handshakeErr.Message() << "\nserver: " << report.handshakeError;
  EXPECT_EQ(report.handshakeError, "");
  EXPECT_EQ(client.reply, line);
  EXPECT_EQ(client.alpn, "http/1.1");
  EXPECT_EQ(report.group, 0x11ec);
  EXPECT_EQ(report.groupName, "X25519MLKEM768");
  // The server sent its certificate compressed; the handshake's success says
  // the client took it apart again.
  EXPECT_TRUE(report.certificateCompressed);
  EXPECT_EQ(report.bytesEchoed, line.size());
}

}  // namespace
}  // namespace tamrel::transport
