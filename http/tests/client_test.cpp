/*
 * Drives Client over a list transport that hands out queued replies and records the requests and
 * options it was given. A test queues replies first, makes a client from the shared transport,
 * sends one or more requests and then reads both the result and the recording. The number of
 * recorded requests shows how far a redirect chain went, or that a refused request was not sent at
 * all.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/tests/fake_transport.h"

namespace tamrel::http {
namespace {

using testsupport::ListTransport;

struct Fixture {
  // Shared with the client, so a test can still queue replies and read the recording after Make.
  std::shared_ptr<ListTransport> transport = std::make_shared<ListTransport>();

  // Each call gives a new client over the same transport; requests from several clients land in
  // one list, in order.
  Client Make(RedirectPolicy redirects = FollowRedirects()) const {
    ClientOptions options;
    options.transport = transport;
    options.redirects = std::move(redirects);
    return Client(std::move(options));
  }
};

struct HeaderCase {
  // Also becomes the test's name, once the generator below has replaced what gtest does not
  // accept.
  const char* what;
  Header header;
};

class RefusedHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(RefusedHeader, NeverReachesTheTransport) {
  Fixture f;
  // A 200 is waiting, so a header that slipped through would give a success and not an error for
  // want of a reply.
  f.transport->Add(200);
  // The bad header comes second: the check has to go past a good one to find it.
  Request request{.url = "http://127.0.0.1/", .headers = {{"Accept", "*/*"}, GetParam().header}};
  auto response = f.Make().Do(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::Is(response.error(), ErrInvalidHeader)) << response.error().Message();
  // The value may be a credential: it must not show up in the error text.
  EXPECT_EQ(response.error().Message().find("secret"), std::string::npos) << response.error().Message();
  EXPECT_TRUE(f.transport->requests.empty());
}

// The NUL case gives its length, 15: thirteen characters of "Bearer secret", the NUL and the x.
// Without the length the string would end before the NUL and the case would test an ordinary
// value.
INSTANTIATE_TEST_SUITE_P(Values, RefusedHeader,
                         testing::Values(HeaderCase{"CR", {"Authorization", "Bearer secret\rX-Evil: 1"}},
                                         HeaderCase{"LF", {"Authorization", "Bearer secret\nX-Evil: 1"}},
                                         HeaderCase{"CRLF", {"Cookie", "a=secret\r\n\r\nGET / HTTP/1.1"}},
                                         HeaderCase{"NUL", {"Authorization", std::string("Bearer secret\0x", 15)}},
                                         HeaderCase{"name with space", {"X Token", "secret"}},
                                         HeaderCase{"name with colon", {"X-Token:", "secret"}},
                                         HeaderCase{"empty name", {"", "secret"}}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& c : name) {
                             // gtest takes only letters, digits and underscores in a parameter's
                             // name: "name with space" becomes "name_with_space".
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Client, PassesOrdinaryHeadersAndEmptyValues) {
  Fixture f;
  f.transport->Add(204);
  // The limits of what must pass: an empty value, a tab inside a value and bytes above 0x7F.
  std::vector<Header> headers{{"X-Empty", ""}, {"User-Agent", "tamrel/1 (tab\tinside)"}, {"X-UTF8", "\xe4\xbd\xa0"}};
  auto response = f.Make().Do({.url = "http://127.0.0.1/", .headers = headers});
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(f.transport->requests.size(), 1u);
  EXPECT_EQ(f.transport->requests[0].headers, headers);
}

TEST(Client, RefusesAMethodThatIsNotAToken) {
  Fixture f;
  f.transport->Add(200);
  // The method goes into the request line, where its space and CRLF could start a different
  // request.
  auto response = f.Make().Do({.method = "GET /x HTTP/1.1\r\n", .url = "http://127.0.0.1/"});
  EXPECT_FALSE(response);
  EXPECT_TRUE(f.transport->requests.empty());
}

// A redirect gives two round trips, and the deadline handed to each must be the same point in
// time, not five seconds counted anew.
TEST(Client, OneDeadlineCoversEveryHop) {
  Fixture f;
  f.transport->AddRedirect(302, "/b");
  f.transport->Add(200);
  ClientOptions options;
  options.transport = f.transport;
  options.timeout = std::chrono::seconds(5);
  options.bodyCap = 4096;
  options.caFile = "/tmp/ca.pem";
  auto before = std::chrono::steady_clock::now();
  auto response = Client(options).Get("http://127.0.0.1/a");
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(f.transport->options.size(), 2u);
  const auto& first = f.transport->options[0];
  // The deadline is set somewhere between the two clock readings, so it is held between them, each
  // plus five seconds; an exact value cannot be known here.
  EXPECT_GE(first.deadline, before + std::chrono::seconds(5));
  EXPECT_LE(first.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(f.transport->options[1].deadline, first.deadline);
  EXPECT_EQ(first.bodyCap, 4096u);
  EXPECT_EQ(first.caFile, "/tmp/ca.pem");
}

TEST(Client, NoTimeoutMeansNoDeadline) {
  Fixture f;
  f.transport->Add(200);
  ASSERT_TRUE(f.Make().Get("http://127.0.0.1/"));
  // A default time_point, the clock's epoch, stands for no limit; it must not be taken for a
  // deadline long past.
  EXPECT_EQ(f.transport->options[0].deadline, std::chrono::steady_clock::time_point{});
}

TEST(Client, CAFileFromTheEnvironmentUnlessNamed) {
  // The environment belongs to the whole process, so the variable is set only while the two
  // requests run and removed before the results are compared.
  ASSERT_EQ(setenv(caFileVariable, "/env/ca.pem", 1), 0);
  Fixture f;
  f.transport->Add(200);
  f.transport->Add(200);
  ASSERT_TRUE(f.Make().Get("http://127.0.0.1/"));
  // The variable is still set here: the file named in the options has to win over it.
  ClientOptions named;
  named.transport = f.transport;
  named.caFile = "/named/ca.pem";
  ASSERT_TRUE(Client(named).Get("http://127.0.0.1/"));
  unsetenv(caFileVariable);
  EXPECT_EQ(f.transport->options[0].caFile, "/env/ca.pem");
  EXPECT_EQ(f.transport->options[1].caFile, "/named/ca.pem");
}

struct MethodCase {
  int status;
  const char* method;
  const char* wantMethod;
  // Whether the second request still has the body and, with it, its Content-Type.
  bool bodyKept;
};

class RedirectMethod : public testing::TestWithParam<MethodCase> {};

// Sends a request with a body through one redirect on the same host and compares the second
// recorded request with the case.
TEST_P(RedirectMethod, FollowsWithTheRightMethodAndBody) {
  const auto& c = GetParam();
  Fixture f;
  f.transport->AddRedirect(c.status, "http://127.0.0.1/next");
  f.transport->Add(200);
  Request request{.method = c.method,
                  .url = "http://127.0.0.1/first",
                  .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                  .body = "{\"a\":1}"};
  auto response = f.Make().Do(request);
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(f.transport->requests.size(), 2u);
  const Request& next = f.transport->requests[1];
  EXPECT_EQ(next.method, c.wantMethod);
  EXPECT_EQ(next.url, "http://127.0.0.1/next");
  EXPECT_EQ(next.body, c.bodyKept ? request.body : "");
  // A Response is built only to borrow its caseless header lookup for a request's headers.
  Response withHeaders{.headers = next.headers};
  EXPECT_EQ(withHeaders.HeaderValue("Content-Type").has_value(), c.bodyKept);
  EXPECT_EQ(withHeaders.HeaderValue("Authorization"), "Bearer t") << "same host keeps the credentials";
  EXPECT_EQ(response->url, "http://127.0.0.1/next");
}

// 301, 302 and 303 drop the body and turn POST or PUT into GET, but HEAD stays HEAD; 307 and 308
// repeat method and body.
INSTANTIATE_TEST_SUITE_P(Statuses, RedirectMethod,
                         testing::Values(MethodCase{301, "POST", "GET", false}, MethodCase{302, "POST", "GET", false},
                                         MethodCase{303, "POST", "GET", false}, MethodCase{303, "PUT", "GET", false},
                                         MethodCase{303, "HEAD", "HEAD", false}, MethodCase{307, "POST", "POST", true},
                                         MethodCase{308, "PUT", "PUT", true}));

TEST(ClientRedirects, RelativeLocationsResolveAgainstTheCurrentURL) {
  Fixture f;
  f.transport->AddRedirect(302, "/root/x?q=1");
  f.transport->AddRedirect(302, "y");
  f.transport->AddRedirect(302, "//127.0.0.2:81/z");
  f.transport->Add(200);
  auto response = f.Make().Get("http://127.0.0.1:8080/a/b");
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(f.transport->requests.size(), 4u);
  EXPECT_EQ(f.transport->requests[1].url, "http://127.0.0.1:8080/root/x?q=1");
  EXPECT_EQ(f.transport->requests[2].url, "http://127.0.0.1:8080/root/y");
  EXPECT_EQ(f.transport->requests[3].url, "http://127.0.0.2:81/z");
  EXPECT_EQ(response->url, "http://127.0.0.2:81/z");
}

TEST(ClientRedirects, CredentialsStayWithTheirHost) {
  Fixture f;
  // A 307 removes no headers by itself, so whatever is gone from the second request went because
  // the host changed.
  f.transport->AddRedirect(307, "http://127.0.0.2/elsewhere");
  f.transport->Add(200);
  auto response = f.Make().Do({.url = "http://127.0.0.1/",
                               .headers = {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"X-Trace", "7"}}});
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(f.transport->requests[1].headers, (std::vector<Header>{{"X-Trace", "7"}}));
}

// The bound counts redirects followed, not requests. With hops 1 and two redirects queued, the
// first is followed and the second is the error, after 2 requests; with one redirect queued the
// 200 is reached. Hops 0 allows the first request alone.
TEST(ClientRedirects, FollowIsBounded) {
  for (int hops : {0, 1, 3}) {
    Fixture f;
    for (int i = 0; i <= hops; ++i) f.transport->AddRedirect(302, "/again");
    f.transport->Add(200);
    auto response = f.Make(FollowRedirects(hops)).Get("http://127.0.0.1/");
    ASSERT_FALSE(response) << hops;
    EXPECT_TRUE(base::Is(response.error(), ErrTooManyRedirects)) << response.error().Message();
    EXPECT_EQ(f.transport->requests.size(), static_cast<std::size_t>(hops + 1));

    // The same bound with exactly as many redirects as it allows must still succeed, which pins
    // the limit from the other side.
    Fixture exact;
    for (int i = 0; i < hops; ++i) exact.transport->AddRedirect(302, "/again");
    exact.transport->Add(200);
    auto followed = exact.Make(FollowRedirects(hops)).Get("http://127.0.0.1/");
    ASSERT_TRUE(followed) << hops << ": " << followed.error().Message();
    EXPECT_EQ(followed->status, 200);
  }
}

TEST(ClientRedirects, NoneGivesTheRedirectReply) {
  Fixture f;
  f.transport->AddRedirect(302, "/elsewhere");
  auto response = f.Make(NoRedirects()).Get("http://127.0.0.1/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 302);
  // Asked in lower case on purpose: the caller gets the location to follow by itself.
  EXPECT_EQ(response->HeaderValue("location"), "/elsewhere");
  EXPECT_EQ(response->url, "http://127.0.0.1/");
  EXPECT_EQ(f.transport->requests.size(), 1u);
}

// With nowhere to go, a redirect status counts as a final reply, not as an error, even for a
// following client.
TEST(ClientRedirects, ARedirectWithoutLocationIsTheReply) {
  Fixture f;
  f.transport->Add(301);
  auto response = f.Make().Get("http://127.0.0.1/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 301);
}

TEST(ClientRedirects, ALocationOutsideHTTPFails) {
  // Two schemes that are not HTTP, and an HTTP URL without a host. The queued 200 must stay
  // unused.
  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://"}) {
    Fixture f;
    f.transport->AddRedirect(302, location);
    f.transport->Add(200);
    EXPECT_FALSE(f.Make().Get("http://127.0.0.1/")) << location;
    EXPECT_EQ(f.transport->requests.size(), 1u) << location;
  }
}

// The check runs before each following request, with the requests already sent, oldest first. It
// sees 1 sent request before /two and 2 before /three; its refusal there is the result, and the
// third request is not sent.
TEST(ClientRedirects, CheckSeesTheChainAndCanRefuse) {
  const base::Error refused = base::NewError("refused by check");
  Fixture f;
  f.transport->AddRedirect(302, "/two");
  f.transport->AddRedirect(302, "http://127.0.0.9/three");
  f.transport->Add(200);
  std::vector<std::pair<std::string, std::size_t>> asked;
  auto check = [&](const Request& next, const std::vector<Request>& via) -> base::Error {
    asked.emplace_back(next.url, via.size());
    EXPECT_EQ(via.front().url, "http://127.0.0.1/one");
    // An empty Error means go on.
    return next.url.starts_with("http://127.0.0.1/") ? base::Error() : refused;
  };
  auto response = f.Make(CheckRedirects(check, 9)).Get("http://127.0.0.1/one");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), refused);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::size_t>>{{"http://127.0.0.1/two", 1},
                                                                      {"http://127.0.0.9/three", 2}}));
  EXPECT_EQ(f.transport->requests.size(), 2u);
}

// After nine redirects the bound of 9 is used up. The tenth reply is a redirect too, and the
// check, now seeing 10 sent requests, answers ErrUseLastResponse: the caller gets that 302 instead
// of ErrTooManyRedirects.
TEST(ClientRedirects, CheckCanKeepTheRedirectReply) {
  Fixture f;
  for (int i = 0; i < 12; ++i) f.transport->AddRedirect(302, "/loop");
  // Asked before the bound: the check ends a long chain with the reply.
  auto check = [](const Request&, const std::vector<Request>& via) {
    return via.size() < 10 ? base::Error() : ErrUseLastResponse;
  };
  auto response = f.Make(CheckRedirects(check, 9)).Get("http://127.0.0.1/");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(f.transport->requests.size(), 10u);
}

// The policies differ here: with a check, the redirect itself is handed back when its target is no
// HTTP URL; the default policy makes it an error.
TEST(ClientRedirects, CheckedClientKeepsAReplyWhoseTargetIsNoHTTPURL) {
  Fixture f;
  f.transport->AddRedirect(302, "ftp://127.0.0.1/file");
  auto allow = [](const Request&, const std::vector<Request>&) { return base::Error(); };
  auto checked = f.Make(CheckRedirects(allow, 9)).Get("http://127.0.0.1/");
  ASSERT_TRUE(checked) << checked.error().Message();
  EXPECT_EQ(checked->status, 302);
  EXPECT_EQ(f.transport->requests.size(), 1u);

  // The first redirect has been used up, so the second client needs its own.
  f.transport->AddRedirect(302, "ftp://127.0.0.1/file");
  EXPECT_FALSE(f.Make().Get("http://127.0.0.1/")) << "a following client cannot go there";
}

// A check that allows everything does not lift the bound: with 4, the first request and four
// redirects make 5 requests, and the fifth redirect is the error.
TEST(ClientRedirects, CheckIsStillBounded) {
  Fixture f;
  for (int i = 0; i < 6; ++i) f.transport->AddRedirect(308, "/loop");
  auto allow = [](const Request&, const std::vector<Request>&) { return base::Error(); };
  auto response = f.Make(CheckRedirects(allow, 4)).Get("http://127.0.0.1/");
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::Is(response.error(), ErrTooManyRedirects));
  EXPECT_EQ(f.transport->requests.size(), 5u);
}

TEST(Client, TransportErrorsComeBackAsTheyAre) {
  // Nothing is queued, so the transport's own error must reach the caller without added text.
  Fixture f;
  auto response = f.Make().Get("http://127.0.0.1/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(), "list transport: no reply left");
}

TEST(Client, PostSendsBodyAndContentType) {
  Fixture f;
  f.transport->Add(200);
  ASSERT_TRUE(f.Make().Post("http://127.0.0.1/up", "application/json", "{}"));
  const Request& sent = f.transport->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "{}");
  // The whole list is compared: the client may add no header of its own.
  EXPECT_EQ(sent.headers, (std::vector<Header>{{"Content-Type", "application/json"}}));
}

TEST(Response, HeaderValueIgnoresCaseAndTakesTheFirst) {
  Response response{.headers = {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}}};
  EXPECT_EQ(response.HeaderValue("SET-COOKIE"), "a=1");
  // A name that merely begins like a stored one is no match.
  EXPECT_EQ(response.HeaderValue("Set-Cookie2"), std::nullopt);
}

}  // namespace
}  // namespace tamrel::http
