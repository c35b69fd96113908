// Debian's OpenSSL and the vendored BoringSSL in one process, at the same
// time: an HMAC through OpenSSL's EVP interface, the verifying client on
// OpenSSL and the browser client on BoringSSL, each against a server on
// OpenSSL. A function either library bound in the other's place would show
// here as a wrong answer, a failed handshake or, under AddressSanitizer, a
// bad access.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "testpeers/stream_certs.h"
#include "testpeers/stream_tls.h"
#include "transport/conn/tcp.h"
#include "transport/tls/browser_tls.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ClientFactory =
    std::function<base::Result<std::unique_ptr<TLSStream>>(std::unique_ptr<StreamConn>, std::string_view)>;

base::SteadyTime in(std::chrono::nanoseconds d) { return std::chrono::steady_clock::now() + d; }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// HMAC-SHA-256 through OpenSSL 3's EVP_MAC, the way libcurl's and our own
// key derivations reach it; empty when any step fails.
Bytes hmacSHA256(const Bytes& key, const Bytes& data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t outLen = 0;
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &outLen, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  out.resize(ok ? outLen : 0);
  return out;
}

// RFC 4231, test case 2.
const Bytes kHMACKey = bytesOf("Jefe");
const Bytes kHMACData = bytesOf("what do ya want for nothing?");
constexpr std::string_view kHMACExpected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";

const Bytes kAsk = bytesOf("from the client");
const Bytes kAnswer = bytesOf("from the server");

// Each end of a session sends one message and reads the other's.
base::Error serveOne(TCPListener& listener, const testpeers::TLSServerContext& serverCtx) {
  base::IgnoreError(listener.SetDeadline(in(5s)), "fails only once the listener is closed");
  auto raw = listener.Accept();
  if (!raw) return raw.error();
  auto conn = serverCtx.Wrap(std::move(*raw));
  if (!conn) return conn.error();
  if (base::Error err = (*conn)->SetDeadline(in(5s))) return err;
  if (base::Error err = (*conn)->Handshake()) return err;
  Bytes got(kAsk.size());
  if (base::Error err = ReadFull(**conn, got)) return err;
  if (got != kAsk) return base::NewError("the server read something else");
  if (auto wrote = (*conn)->Write(kAnswer); !wrote) return wrote.error();
  return (*conn)->Close();
}

base::Error talkOnce(TLSStream& client) {
  if (base::Error err = client.SetDeadline(in(5s))) return err;
  if (base::Error err = client.Handshake()) return err;
  if (client.NegotiatedProtocol() != "http/1.1") return base::NewError("no http/1.1 by ALPN");
  if (auto wrote = client.Write(kAsk); !wrote) return wrote.error();
  Bytes got(kAnswer.size());
  if (base::Error err = ReadFull(client, got)) return err;
  if (got != kAnswer) return base::NewError("the client read something else");
  return client.Close();
}

// One session between a client from factory and a server on OpenSSL; the
// client's failure, else the server's.
base::Error roundTrip(const ClientFactory& factory, const testpeers::TLSServerContext& serverCtx) {
  auto listener = ListenTCP(*base::ParseAddrPort("127.0.0.1:0"));
  if (!listener) return listener.error();
  base::Error serverErr;
  std::jthread serve([&] { serverErr = serveOne(**listener, serverCtx); });
  base::Error clientErr = [&]() -> base::Error {
    auto raw = DialTCPWithOptions((*listener)->Addr().String(), 3s);
    if (!raw) return raw.error();
    auto client = factory(std::move(*raw), "tunnel.test");
    if (!client) return client.error();
    return talkOnce(**client);
  }();
  // Wakes a server still waiting for a client that never came.
  if (clientErr) base::IgnoreError((*listener)->Close(), "the session has failed already");
  serve.join();
  return clientErr ? clientErr : serverErr;
}

TEST(TLSLibrariesCoexistTest, OpenSSLAndBoringSSLWorkSideBySide) {
  ASSERT_EQ(base::HexEncode(hmacSHA256(kHMACKey, kHMACData)), kHMACExpected);

  auto certs = testpeers::TestCertificates::Make({"tunnel.test"});
  ASSERT_TRUE(certs) << certs.error().Message();
  testpeers::TrustedCA trusted(certs->CAFile());
  auto serverCtx = testpeers::TLSServerContext::Make({certs->CertFile(), certs->KeyFile()});
  ASSERT_TRUE(serverCtx) << serverCtx.error().Message();

  // Both clients several times over, on two threads at once, while a third
  // keeps computing the HMAC.
  constexpr int kRounds = 4;
  std::atomic<bool> done{false};
  std::atomic<int> wrongHMACs{0}, hmacs{0};
  std::jthread hasher([&] {
    while (!done) {
      if (base::HexEncode(hmacSHA256(kHMACKey, kHMACData)) != kHMACExpected) ++wrongHMACs;
      ++hmacs;
    }
  });
  const std::array<std::pair<const char*, ClientFactory>, 2> clients = {{
      {"the verifying client on OpenSSL", NewVerifyingTLSClient},
      {"the browser client on BoringSSL", NewBrowserTLSClient},
  }};
  std::array<std::vector<base::Error>, 2> errors;
  {
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      runs.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) errors[i].push_back(roundTrip(clients[i].second, **serverCtx));
      });
    }
  }
  done = true;
  hasher.join();

  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(clients[i].first);
    for (const base::Error& err : errors[i]) EXPECT_FALSE(err) << err.Message();
  }
  EXPECT_GT(hmacs, 0);
  EXPECT_EQ(wrongHMACs, 0);
  EXPECT_EQ(base::HexEncode(hmacSHA256(kHMACKey, kHMACData)), kHMACExpected);
}

}  // namespace
}  // namespace tamrel::transport
