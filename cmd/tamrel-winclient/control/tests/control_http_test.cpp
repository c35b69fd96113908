#include "cmd/tamrel-winclient/control/control_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "testpeers/http/fake_control_plane.h"
#include "testpeers/stream_certs.h"

namespace tamrel::winclient {
namespace {

using testpeers::EnvelopeReply;
using testpeers::FakeControlPlane;
using testpeers::Reply;
using testpeers::Scheme;
using Clock = std::chrono::steady_clock;

// The control plane over HTTPS with a test authority, as callers reach it.
class ControlPlaneHTTPTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"127.0.0.1", "localhost"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_.emplace(std::move(*made));
  }
  static void TearDownTestSuite() { certs_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(certs_);
    auto started = FakeControlPlane::Start(
        {.scheme = Scheme::https,
         .tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()}});
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
  }

  ControlPlaneHTTPClient Client() const { return newControlPlaneHTTPClient({.caFile = certs_->CAFile()}); }

  base::Result<http::Response> Get(const std::string& pathOrURL, std::vector<http::Header> headers = {}) const {
    std::string url = pathOrURL.starts_with("/") ? fake_->BaseURL() + pathOrURL : pathOrURL;
    return Client().Do({.method = "GET", .url = url, .headers = std::move(headers)});
  }

  static inline std::optional<testpeers::TestCertificates> certs_;
  std::unique_ptr<FakeControlPlane> fake_;
};

TEST_F(ControlPlaneHTTPTest, FollowsNineSameOriginRedirectsAndGivesTheTenthAsTheReply) {
  struct Case {
    int hops;
    int status;             // of the reply the caller gets
    std::string finalPath;  // the URL that reply came from
  };
  for (const auto& c : {Case{1, 200, "/one/1"}, Case{9, 200, "/nine/9"}, Case{10, 302, "/ten/9"}}) {
    std::string path = c.finalPath.substr(0, c.finalPath.find('/', 1));
    fake_->ScriptRedirectChain(path, c.hops, Reply{.body = "landed"});
    auto before = fake_->Requests().size();
    auto response = Get(path, {{"Authorization", "Bearer tok"}, {"Cookie", "tamrel_member_session=tok"}});
    ASSERT_TRUE(response) << c.hops << ": " << response.error().Message();
    EXPECT_EQ(response->status, c.status) << c.hops;
    EXPECT_EQ(response->url, fake_->BaseURL() + c.finalPath) << c.hops;
    auto requests = fake_->Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    // Ten requests at most: the one asked for and nine redirects.
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(std::min(c.hops, 9) + 1)) << c.hops;
    for (const auto& request : requests) {
      EXPECT_EQ(request.Header("Authorization"), "Bearer tok") << request.path;
      EXPECT_EQ(request.Header("Cookie"), "tamrel_member_session=tok") << request.path;
    }
  }
}

TEST_F(ControlPlaneHTTPTest, RedirectToAnotherOriginIsTheReplyItself) {
  auto otherPort = fake_->AddOrigin(Scheme::https);
  auto plain = fake_->AddOrigin(Scheme::http);
  ASSERT_TRUE(otherPort && plain);
  for (auto* other : {*otherPort, *plain}) other->Script("/away", Reply{.body = "followed"});
  const std::string port = std::to_string(fake_->Port());
  struct Case {
    const char* what;
    std::string location;
  };
  const Case cases[] = {
      {"another port", (*otherPort)->BaseURL() + "/away"},
      {"another scheme and port", (*plain)->BaseURL() + "/away"},
      // The https listener itself, spoken to in plain http: following would fail.
      {"another scheme", "http://127.0.0.1:" + port + "/away"},
      {"another host", "https://localhost:" + port + "/away"},
  };
  fake_->Script("/away", Reply{.body = "followed"});
  for (const auto& c : cases) {
    fake_->Script("/start", Reply{.status = 307, .body = "not an envelope", .redirectTo = c.location});
    // Once at the start, once after a redirect the chain did follow: the
    // origin is always the chain's first.
    fake_->Script("/hop", Reply{.redirectTo = "/start"});
    for (const char* path : {"/start", "/hop"}) {
      auto before = fake_->Requests().size();
      auto response = Get(path);
      ASSERT_TRUE(response) << c.what << " from " << path << ": " << response.error().Message();
      EXPECT_EQ(response->status, 307) << c.what;
      EXPECT_EQ(response->body, "not an envelope") << c.what;
      EXPECT_EQ(response->HeaderValue("Location"), c.location) << c.what;
      auto requests = fake_->Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().path, "/start") << c.what;
      EXPECT_EQ(requests.size() - before, std::string_view(path) == "/hop" ? 2u : 1u) << c.what;
    }
  }
  EXPECT_TRUE((*otherPort)->Requests().empty());
  EXPECT_TRUE((*plain)->Requests().empty());
}

TEST_F(ControlPlaneHTTPTest, StalledControlPlaneEndsTheCallWithinTheLimit) {
  fake_->Script("/stall", Reply{.body = "late", .delay = std::chrono::minutes(5)});
  for (auto limit : {std::chrono::milliseconds(200), std::chrono::milliseconds(700)}) {
    auto client = Client();
    client.SetTimeout(limit);
    auto start = Clock::now();
    auto response = client.Do({.method = "GET", .url = fake_->BaseURL() + "/stall"});
    auto took = Clock::now() - start;
    ASSERT_FALSE(response) << limit.count() << " ms";
    EXPECT_TRUE(base::Is(response.error(), http::ErrTimeout)) << response.error().Message();
    EXPECT_GE(took, limit - std::chrono::milliseconds(20));
    EXPECT_LT(took, limit + std::chrono::milliseconds(500)) << limit.count() << " ms";
  }
}

TEST_F(ControlPlaneHTTPTest, BrokenConnectionsFailTheCall) {
  auto resetting = fake_->Resetting();
  ASSERT_TRUE(resetting);
  fake_->Script("/before", Reply{.body = EnvelopeReply(true).body, .drop = Reply::Drop::beforeReply});
  fake_->Script("/mid", Reply{.body = EnvelopeReply(true, {{"pad", std::string(8192, 'x')}}).body,
                              .drop = Reply::Drop::midBody});
  for (const std::string& url : {(*resetting)->BaseURL() + "/x",
                                 "https://127.0.0.1:" + std::to_string((*resetting)->Port()) + "/x",
                                 fake_->BaseURL() + "/before", fake_->BaseURL() + "/mid"}) {
    auto response = Client().Do({.method = "POST", .url = url, .body = "{}"});
    EXPECT_FALSE(response) << url << " gave status " << (response ? response->status : 0);
  }
  EXPECT_EQ((*resetting)->Accepted(), 2);
}

TEST_F(ControlPlaneHTTPTest, ReplyBodyIsCappedAtFourMebibytes) {
  struct Case {
    std::size_t size;
    bool truncated;
  };
  for (const auto& c : {Case{controlPlaneBodyCap, false}, Case{controlPlaneBodyCap + 1, true}}) {
    fake_->Script("/big", Reply{.body = std::string(c.size, 'x')});
    auto response = Get("/big");
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->body.size(), controlPlaneBodyCap) << c.size;
    EXPECT_EQ(response->bodyTruncated, c.truncated) << c.size;
  }
  EXPECT_EQ(controlPlaneBodyCap, 4u * 1024 * 1024);
}

TEST_F(ControlPlaneHTTPTest, CookiesSetByTheControlPlaneAreNeverSentBack) {
  const std::vector<std::pair<std::string, std::string>> setCookie = {{"Set-Cookie", "tamrel_member_session=abc; Path=/"},
                                                                      {"Set-Cookie", "other=1; Path=/"}};
  fake_->Script("/login", Reply{.headers = setCookie, .redirectTo = "/after"});
  fake_->Script("/after", Reply{.body = "ok", .headers = setCookie});
  fake_->Script("/next", Reply{.body = "ok"});
  auto client = Client();
  for (const char* path : {"/login", "/next"}) {
    auto response = client.Do({.method = "GET", .url = fake_->BaseURL() + path});
    ASSERT_TRUE(response) << response.error().Message();
  }
  auto requests = fake_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.Header("Cookie"), std::nullopt) << request.path;
}

TEST_F(ControlPlaneHTTPTest, HeaderWithLineBreakOrNULFailsBeforeAnythingIsSent) {
  fake_->Script("/x", Reply{.body = "ok"});
  for (const std::string& value : {std::string("tok\r\nX-Injected: 1"), std::string("tok\nX"), std::string("tok\rX"),
                                   std::string("tok\0X", 5)}) {
    auto response = Get("/x", {{"Authorization", "Bearer " + value}});
    ASSERT_FALSE(response);
    EXPECT_TRUE(base::Is(response.error(), http::ErrInvalidHeader)) << response.error().Message();
  }
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST(EncodeJSONBody, CompactWithSortedKeysAtEveryLevel) {
  auto body = nlohmann::json::parse(R"({"password": "p w", "email": "a@b.c",
                                        "nested": {"z": [3, {"y": null, "x": true}], "a": 1.5}})");
  auto encoded = encodeJSONBody(body);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  EXPECT_EQ(*encoded, R"({"email":"a@b.c","nested":{"a":1.5,"z":[3,{"x":true,"y":null}]},"password":"p w"})");

  auto notUTF8 = encodeJSONBody({{"email", std::string("\xff\xfe")}});
  EXPECT_FALSE(notUTF8);
}

TEST(DecodeControlPlaneEnvelope, ReadsOkDataAndErrorWhateverTheirCase) {
  struct Case {
    const char* body;
    bool valid;
    bool ok;
    const char* data;  // its JSON text; "null" when absent
    const char* error;
    bool dataIsObject;
  };
  const Case cases[] = {
      {R"({"ok":true,"data":{"n":1}})", true, true, R"({"n":1})", "", true},
      {R"({"OK":false,"Data":{"denied_reason":"x"},"ERROR":"nope","extra":[1]})", true, false,
       R"({"denied_reason":"x"})", "nope", true},
      {R"({"oK":true,"data":[1,2]})", true, true, "[1,2]", "", false},
      {R"({"ok":null,"error":null,"data":null})", true, false, "null", "", false},
      {R"({})", true, false, "null", "", false},
      {R"({"ok":true,"Ok":false})", true, false, "null", "", false},
      {R"({"data":{"a":1},"DATA":{"b":2}})", true, false, R"({"b":2})", "", true},
      {R"({"data":{"a":1},"data":{"b":2},"ok":true})", true, true, R"({"b":2})", "", true},
      {R"({"ok":"true"})", false, false, "", "", false},
      {R"({"ok":true,"error":7})", false, false, "", "", false},
      {R"([{"ok":true}])", false, false, "", "", false},
      {"null", false, false, "", "", false},
      {"<html>502 Bad Gateway</html>", false, false, "", "", false},
      {R"({"ok":true,"data":{"n":1})", false, false, "", "", false},
      {"", false, false, "", "", false},
  };
  for (const auto& c : cases) {
    auto envelope = decodeControlPlaneEnvelope(c.body);
    ASSERT_EQ(envelope.has_value(), c.valid) << c.body;
    if (!c.valid) continue;
    EXPECT_EQ(envelope->ok, c.ok) << c.body;
    EXPECT_EQ(envelope->data.dump(), c.data) << c.body;
    EXPECT_EQ(envelope->error, c.error) << c.body;
    EXPECT_EQ(envelope->DataObject().has_value(), c.dataIsObject) << c.body;
  }
}

TEST(DecodeControlPlaneEnvelope, RefusalNeverQuotesTheBody) {
  const std::string secret = "psk-0123456789abcdef";
  for (const std::string& body : {R"({"ok":true,"data":{"psk":")" + secret + R"("})",
                                   R"({"ok":")" + secret + R"("})", R"([")" + secret + R"("])"}) {
    auto envelope = decodeControlPlaneEnvelope(body);
    ASSERT_FALSE(envelope) << body;
    EXPECT_EQ(envelope.error().Message().find(secret), std::string::npos) << envelope.error().Message();
  }
}

TEST(SameOriginRedirectCheck, FollowsOnlyShortChainsToTheFirstRequestsOrigin) {
  auto chain = [](int length, const std::string& firstURL) {
    std::vector<http::Request> via(static_cast<std::size_t>(length), http::Request{.url = "https://api.example.test/p"});
    if (!via.empty()) via.front().url = firstURL;
    return via;
  };
  struct Case {
    int chainLength;
    const char* first;
    const char* next;
    bool follow;
  };
  const Case cases[] = {
      {1, "https://api.example.test/a", "https://API.example.test:443/b", true},
      {9, "https://api.example.test/a", "https://api.example.test/b", true},
      {10, "https://api.example.test/a", "https://api.example.test/b", false},
      {0, "", "https://api.example.test/b", false},
      {3, "https://api.example.test/a", "https://api.example.test:8443/b", false},
      {3, "https://api.example.test/a", "http://api.example.test/b", false},
      {3, "https://api.example.test/a", "https://evil.example.test/b", false},
      // The origin is the first request's, not the previous hop's.
      {3, "https://other.example.test/a", "https://api.example.test/b", false},
  };
  for (const auto& c : cases) {
    auto err = sameOriginRedirectCheck({.url = c.next}, chain(c.chainLength, c.first));
    if (c.follow) {
      EXPECT_FALSE(err) << c.chainLength << " " << c.next << ": " << err.Message();
    } else {
      EXPECT_EQ(err, http::ErrUseLastResponse) << c.chainLength << " " << c.next;
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
