// The client over libcurl against the scripted server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "testpeers/http/scripted_server.h"
#include "testpeers/stream_certs.h"

namespace tamrel::http {
namespace {

using testpeers::Reply;
using testpeers::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Leaves TAMREL_CA_FILE unset (or set to a file) for one test, and puts
// back what the environment had.
class CAVariable {
 public:
  explicit CAVariable(const char* value) {
    // Copied into a string, because the pointer from getenv may not outlive the setenv below. An
    // empty optional means the variable was not set, which is different from set to nothing.
    if (const char* old = std::getenv(caFileVariable)) old_ = old;
    if (value) {
      setenv(caFileVariable, value, 1);
    } else {
      unsetenv(caFileVariable);
    }
  }
  // Runs on an early return from a failed ASSERT as well, so later tests get the environment back.
  ~CAVariable() {
    if (old_) {
      setenv(caFileVariable, old_->c_str(), 1);
    } else {
      unsetenv(caFileVariable);
    }
  }

 private:
  std::optional<std::string> old_;
};

// Gives null when the server does not start. ASSERT cannot be used in a function that returns a
// value, so the failure is noted with EXPECT and each caller asserts on the pointer.
std::unique_ptr<ScriptedServer> StartServer(testpeers::ScriptedServerOptions options = {}) {
  auto server = ScriptedServer::Start(std::move(options));
  EXPECT_TRUE(server) << server.error().Message();
  return server ? std::move(*server) : nullptr;
}

Client MakeClient(ClientOptions options = {}) { return Client(std::move(options)); }

// Values with CR or LF, and URLs with a line break, a space or another scheme, are refused by the
// transport itself. The server's empty record at the end proves that nothing went out.
TEST(CurlTransport, WhatCouldSplitTheRequestIsNeverSent) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/", Reply{.body = "hi"});
  for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
    Request request{.url = server->BaseURL() + "/", .headers = {{"X-Token", value}}};
    // Straight to the transport too: no path past the client sends it.
    auto direct = CurlTransport()->RoundTrip(request, {});
    ASSERT_FALSE(direct);
    EXPECT_TRUE(base::Is(direct.error(), ErrInvalidHeader));
    auto viaClient = MakeClient().Do(request);
    ASSERT_FALSE(viaClient);
    EXPECT_TRUE(base::Is(viaClient.error(), ErrInvalidHeader));
  }
  // The first two would change the request line or add a header; the third has a well-formed
  // address but a scheme other than HTTP.
  for (const std::string& url : {server->BaseURL() + "/\r\nX-Injected: 1", server->BaseURL() + "/ HTTP/1.0",
                                 "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/"}) {
    EXPECT_FALSE(CurlTransport()->RoundTrip({.url = url}, {})) << url;
  }
  EXPECT_TRUE(server->Requests().empty());
}

// Going over the cap is no error: the reply holds the first cap bytes and says so in
// bodyTruncated.
TEST(CurlTransport, BodyCapStopsReading) {
  struct Case {
    std::size_t bodySize, cap;
    bool truncated;
  };
  auto server = StartServer();
  ASSERT_TRUE(server);
  // The edges matter most: 100 bytes under a cap of 100 are complete, 101 are cut. A cap of 0 is a
  // real cap, not "no limit": 50 bytes give an empty, truncated body, and an empty body is still
  // complete.
  for (const auto& c : {Case{10, 100, false}, Case{100, 100, false}, Case{101, 100, true}, Case{8 << 20, 4096, true},
                        Case{50, 0, true}, Case{0, 0, false}}) {
    std::string body(c.bodySize, 'b');
    // A repeating alphabet instead of one letter, so bytes kept from the wrong place would be
    // seen.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    server->Script("/big", Reply{.body = body});
    auto response = MakeClient({.bodyCap = c.cap}).Get(server->BaseURL() + "/big");
    ASSERT_TRUE(response) << c.bodySize << "/" << c.cap << ": " << response.error().Message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->bodyTruncated, c.truncated) << c.bodySize << "/" << c.cap;
    // substr stops at the end of the body, so the same line covers bodies shorter than the cap.
    EXPECT_EQ(response->body, body.substr(0, c.cap)) << c.bodySize << "/" << c.cap;
  }
}

// For /stall the whole 300 ms pass in waiting; for /hop the redirect takes about 150 ms and leaves
// about 150 ms for the second request.
TEST(CurlTransport, StalledServerEndsWithinTheLimit) {
  constexpr auto limit = std::chrono::milliseconds(300);
  // Room for a busy machine: the call may take 800 ms in all, still far from the server's 60
  // seconds.
  constexpr auto slack = std::chrono::milliseconds(500);
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/stall", Reply{.body = "late", .delay = std::chrono::seconds(60)});
  // The deadline is the whole request's: a quick redirect does not renew it.
  server->Script("/hop", Reply{.delay = std::chrono::milliseconds(150), .redirectTo = "/stall"});
  for (const char* path : {"/stall", "/hop"}) {
    auto start = Clock::now();
    auto response = MakeClient({.timeout = limit}).Get(server->BaseURL() + path);
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(response) << path;
    EXPECT_TRUE(base::Is(response.error(), ErrTimeout)) << response.error().Message();
    EXPECT_LE(elapsed, limit + slack) << path;
  }
}

// A connection that closes before the reply or in the middle of the body must not pass for a
// complete reply, nor for a timeout.
TEST(CurlTransport, DroppedConnectionIsAnError) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/before", Reply{.body = "never", .drop = Reply::Drop::beforeReply});
  server->Script("/mid", Reply{.body = std::string(4096, 'm'), .drop = Reply::Drop::midBody});
  for (const char* path : {"/before", "/mid"}) {
    // Ten seconds is only a guard against hanging; the drop should end the request long before.
    auto response = MakeClient({.timeout = std::chrono::seconds(10)}).Get(server->BaseURL() + path);
    ASSERT_FALSE(response) << path << " gave status " << response->status;
    EXPECT_FALSE(base::Is(response.error(), ErrTimeout)) << response.error().Message();
  }
}

TEST(CurlTransport, RefusedConnectionDoesNotShowTheQuery) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  // Built while the server runs, because Stop below is what makes the connection fail at this
  // address.
  std::string url = server->BaseURL() + "/x?token=s3cret";
  server->Stop();
  auto response = MakeClient().Get(url);
  ASSERT_FALSE(response);
  // The error names the URL up to the path, which helps to find the cause, and leaves out the
  // query, where tokens travel.
  EXPECT_NE(response.error().Message().find(server->BaseURL() + "/x"), std::string::npos) << response.error().Message();
  EXPECT_EQ(response.error().Message().find("s3cret"), std::string::npos) << response.error().Message();
}

// Two Set-Cookie headers must stay two entries in the order sent: cookie values cannot be joined
// with commas like other lists.
TEST(CurlTransport, RepliesKeepRepeatedHeadersApart) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/login", Reply{.status = 201,
                                 .body = "{}",
                                 .headers = {{"Set-Cookie", "session=abc; HttpOnly"},
                                             {"Set-Cookie", "csrf=def; Path=/"},
                                             {"Content-Type", "application/json"}}});
  auto response = MakeClient().Get(server->BaseURL() + "/login");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 201);
  std::vector<std::string> cookies;
  for (const auto& header : response->headers) {
    // Compared exactly, so this also requires the name to arrive in the case the server sent.
    if (header.name == "Set-Cookie") cookies.push_back(header.value);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"session=abc; HttpOnly", "csrf=def; Path=/"}));
  EXPECT_EQ(response->HeaderValue("content-type"), "application/json");
  EXPECT_EQ(response->url, server->BaseURL() + "/login");
}

// Covers methods with and without a body, among them an empty POST and a 2 MiB PUT; libcurl by
// default treats both POST and large uploads specially.
TEST(CurlTransport, SendsMethodBodyAndHeadersAsGiven) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/m", Reply{.status = 204});
  struct Case {
    const char* method;
    std::string body;
  };
  for (const auto& c : {Case{"GET", ""}, Case{"POST", ""}, Case{"PUT", std::string(2 << 20, 'p')},
                        Case{"PATCH", "{\"x\":1}"}, Case{"DELETE", ""}}) {
    Request request{.method = c.method,
                    .url = server->BaseURL() + "/m?a=1",
                    .headers = {{"Authorization", "Bearer t"}},
                    .body = c.body};
    auto response = MakeClient().Do(request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().Message();
    // The record grows with each round, so the last entry belongs to this case.
    auto recorded = server->Requests().back();
    EXPECT_EQ(recorded.method, c.method);
    EXPECT_EQ(recorded.body, c.body) << c.method;
    // The query arrives separately from the path, without its question mark.
    EXPECT_EQ(recorded.query, "a=1");
    EXPECT_EQ(recorded.Header("Authorization"), "Bearer t");
    // libcurl's own additions stay out: no form type, no 100-continue wait.
    EXPECT_EQ(recorded.Header("Content-Type"), std::nullopt) << c.method;
    EXPECT_EQ(recorded.Header("Expect"), std::nullopt) << c.method;
  }
}

// The same rule as over the list transport, here on the wire: after the 303 the server must see a
// GET with no body and no Content-Type.
TEST(CurlTransport, SeeOtherTurnsAPostIntoAGet) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script("/upload", Reply{.status = 303, .redirectTo = "/done"});
  server->Script("/done", Reply{.body = "ok"});
  auto response = MakeClient().Post(server->BaseURL() + "/upload", "application/json", "{\"a\":1}");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(response->url, server->BaseURL() + "/done");
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/done");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].Header("Content-Type"), std::nullopt);
}

// One const client is used from 8 threads, 5 requests each. Every thread has its own path and
// body, so a reply handed to the wrong thread is noticed.
TEST(CurlTransport, OneClientServesManyThreads) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  constexpr int threads = 8, rounds = 5;
  // Scripted before the first thread starts.
  for (int t = 0; t < threads; ++t) server->Script("/t" + std::to_string(t), Reply{.body = "body " + std::to_string(t)});
  const Client client({.timeout = std::chrono::seconds(10)});
  // Each thread writes only its own slot, so no lock is needed; an empty string means no failure.
  std::vector<std::string> failures(threads);
  {
    // The jthreads join when this block ends, so failures is read only after all writes are done.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          auto response = client.Get(server->BaseURL() + "/t" + std::to_string(t));
          // Failures are collected and compared later, in the main thread; a later failing round
          // overwrites an earlier one.
          if (!response || response->body != "body " + std::to_string(t)) failures[t] = "round " + std::to_string(r);
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>(threads));
  EXPECT_EQ(server->Requests().size(), static_cast<std::size_t>(threads * rounds));
}

class CurlTLS : public testing::Test {
 protected:
  void SetUp() override {
    auto certs = testpeers::TestCertificates::Make({"127.0.0.1"});
    ASSERT_TRUE(certs) << certs.error().Message();
    certs_.emplace(std::move(*certs));
  }

  std::unique_ptr<ScriptedServer> Serve(bool trusted) {
    // Certificate and key have to be chosen together: a key from the other pair would not fit.
    testpeers::TLSServerOptions tls{.certFile = trusted ? certs_->CertFile() : certs_->SelfSignedCertFile(),
                                    .keyFile = trusted ? certs_->KeyFile() : certs_->SelfSignedKeyFile()};
    auto server = StartServer({.tls = tls});
    if (server) server->Script("/", Reply{.body = "secure"});
    return server;
  }

  // Optional because the certificates are made in SetUp, where making them can fail.
  std::optional<testpeers::TestCertificates> certs_;
};

TEST_F(CurlTLS, VerifiesAgainstTheNamedAuthorityOnly) {
  auto server = Serve(true);
  ASSERT_TRUE(server);
  // Without this, a file named in the surrounding environment could decide the second request,
  // which is meant to use the system's roots.
  CAVariable unset(nullptr);
  auto trusted = MakeClient({.caFile = certs_->CAFile()}).Get(server->BaseURL() + "/");
  ASSERT_TRUE(trusted) << trusted.error().Message();
  EXPECT_EQ(trusted->body, "secure");

  auto systemRoots = MakeClient().Get(server->BaseURL() + "/");
  EXPECT_FALSE(systemRoots) << "the test authority is in no system store";
}

TEST_F(CurlTLS, VariableNamesTheAuthorityWhenTheClientNamesNone) {
  auto server = Serve(true);
  ASSERT_TRUE(server);
  // The options below name no file, so success can come only from the variable. It stays set until
  // the test ends.
  CAVariable set(certs_->CAFile().c_str());
  auto response = MakeClient().Get(server->BaseURL() + "/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->body, "secure");
}

// The caller names the test authority, but the server shows a self-signed certificate. The
// handshake fails before any HTTP is sent, hence the empty record.
TEST_F(CurlTLS, RefusesACertificateTheAuthorityDidNotSign) {
  auto server = Serve(false);
  ASSERT_TRUE(server);
  auto response = MakeClient({.caFile = certs_->CAFile()}).Get(server->BaseURL() + "/");
  EXPECT_FALSE(response);
  EXPECT_TRUE(server->Requests().empty());
}

// A certificate from the right authority is not enough; the host in the URL has to be one it
// names.
TEST_F(CurlTLS, RefusesANameTheCertificateDoesNotCarry) {
  auto server = Serve(true);
  ASSERT_TRUE(server);
  // localhost reaches the same server, but the certificate names 127.0.0.1.
  auto response = MakeClient({.caFile = certs_->CAFile()}).Get("https://localhost:" + std::to_string(server->Port()) + "/");
  EXPECT_FALSE(response);
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace tamrel::http
