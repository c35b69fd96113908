#include "testpeers/http/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/client.h"
#include "testpeers/stream_certs.h"

namespace tamrel::testpeers {
namespace {

using Clock = std::chrono::steady_clock;

class ScriptedServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = ScriptedServer::Start();
    ASSERT_TRUE(started) << started.error().Message();
    server_ = std::move(*started);
  }

  base::Result<http::Response> Get(const std::string& path, http::RedirectPolicy redirects = http::NoRedirects()) {
    http::ClientOptions options;
    options.redirects = std::move(redirects);
    options.timeout = std::chrono::seconds(10);
    return http::Client(options).Get(server_->BaseURL() + path);
  }

  std::unique_ptr<ScriptedServer> server_;
};

TEST_F(ScriptedServerTest, RecordsEveryRequest) {
  server_->Script("/api/x", Reply{.status = 202});
  auto before = Clock::now();
  http::Request request{.method = "POST",
                        .url = server_->BaseURL() + "/api/x?b=2&a=%20",
                        .headers = {{"Content-Type", "application/json"}, {"X-Twice", "1"}, {"X-Twice", "2"}},
                        .body = "{\"k\":\"v\"}"};
  auto response = http::Client().Do(request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 202);
  auto unscripted = Get("/nowhere?q");
  ASSERT_TRUE(unscripted) << unscripted.error().Message();
  EXPECT_EQ(unscripted->status, 404);
  auto after = Clock::now();

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/api/x");
  EXPECT_EQ(first.query, "b=2&a=%20");
  EXPECT_EQ(first.body, "{\"k\":\"v\"}");
  EXPECT_EQ(first.Header("content-type"), "application/json");
  EXPECT_EQ(first.Header("Host"), "127.0.0.1:" + std::to_string(server_->Port()));
  std::vector<std::string> twice;
  for (const auto& [name, value] : first.headers) {
    EXPECT_NE(name, "REMOTE_ADDR");
    if (name == "X-Twice") twice.push_back(value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/nowhere");
  EXPECT_EQ(requests[1].query, "q");
  EXPECT_LE(before, first.time);
  EXPECT_LE(first.time, requests[1].time);
  EXPECT_LE(requests[1].time, after);
}

TEST_F(ScriptedServerTest, SequenceOfRepliesEndsOnItsLast) {
  server_->Script("/retry", std::vector<Reply>{{.status = 500}, {.status = 500}, {.status = 500}, {.status = 200, .body = "ok"}});
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) {
    auto response = Get("/retry");
    ASSERT_TRUE(response) << response.error().Message();
    statuses.push_back(response->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 500, 500, 200, 200, 200}));
  // Scripting again starts the new sequence from its beginning.
  server_->Script("/retry", std::vector<Reply>{{.status = 503}, {.status = 204}});
  auto response = Get("/retry");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
}

TEST_F(ScriptedServerTest, RedirectsCarryLocation) {
  server_->Script("/temp", Reply{.redirectTo = "/target"});
  server_->Script("/moved", Reply{.status = 308, .redirectTo = "http://127.0.0.1:1/elsewhere"});
  server_->Script("/target", Reply{.body = "here"});
  struct Case {
    const char* path;
    int status;
    const char* location;
  };
  for (const auto& c : {Case{"/temp", 302, "/target"}, Case{"/moved", 308, "http://127.0.0.1:1/elsewhere"}}) {
    auto response = Get(c.path);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->HeaderValue("Location"), c.location);
  }
  auto followed = Get("/temp", http::FollowRedirects());
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(followed->body, "here");
}

TEST_F(ScriptedServerTest, DropsCutTheConnection) {
  server_->Script("/before", Reply{.body = "never", .drop = Reply::Drop::beforeReply});
  server_->Script("/mid", Reply{.body = std::string(4096, 'x'), .drop = Reply::Drop::midBody});
  struct Case {
    const char* path;
    const char* libcurlSays;
  };
  for (const auto& c : {Case{"/before", "Empty reply from server"}, Case{"/mid", "2048 bytes remaining"}}) {
    auto response = Get(c.path);
    ASSERT_FALSE(response) << c.path;
    EXPECT_NE(response.error().Message().find(c.libcurlSays), std::string::npos) << response.error().Message();
  }
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(ScriptedServerTest, StopEndsAWaitingDelay) {
  server_->Script("/slow", Reply{.body = "late", .delay = std::chrono::minutes(10)});
  base::Result<http::Response> response = base::Fail(base::NewError("not run"));
  std::jthread client([&] { response = Get("/slow"); });
  // The request has arrived once it is recorded; the reply is still waiting.
  while (server_->Requests().empty()) std::this_thread::yield();
  auto start = Clock::now();
  server_->Stop();
  client.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(response);
}

TEST(ScriptedServerTLS, ServesHTTPSWithTheTestCertificates) {
  auto certs = TestCertificates::Make({"127.0.0.1"});
  ASSERT_TRUE(certs) << certs.error().Message();
  auto server = ScriptedServer::Start({.tls = TLSServerOptions{.certFile = certs->CertFile(), .keyFile = certs->KeyFile()}});
  ASSERT_TRUE(server) << server.error().Message();
  (*server)->Script("/", Reply{.body = "secure"});
  (*server)->Script("/drop", Reply{.body = "never", .drop = Reply::Drop::beforeReply});
  EXPECT_TRUE((*server)->BaseURL().starts_with("https://127.0.0.1:"));
  http::ClientOptions options;
  options.caFile = certs->CAFile();
  auto response = http::Client(options).Get((*server)->BaseURL() + "/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->body, "secure");
  EXPECT_FALSE(http::Client(options).Get((*server)->BaseURL() + "/drop"));

  auto unusable = ScriptedServer::Start({.tls = TLSServerOptions{.certFile = certs->CertFile(), .keyFile = certs->SelfSignedKeyFile()}});
  EXPECT_FALSE(unusable) << "a key that does not match the certificate";
}

}  // namespace
}  // namespace tamrel::testpeers
