// The one HTTP client of the program: a request/response exchange with a
// total time limit per request, a redirect policy chosen per client, a cap
// on the reply body (or a sink that takes a download too large for memory),
// header values refused when they hold CR, LF or NUL, and TLS that is always
// verified (against the system's roots, or a CA file the client names). The
// exchange of one hop goes through a Transport, which callers and tests pass
// in; nothing is swapped process-wide.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};
  std::string body{};
};

struct Response {
  int status = 0;
  // The final hop's headers in the order received (several Set-Cookie
  // stay apart).
  std::vector<Header> headers{};
  // At most the client's body cap; the rest was not read.
  std::string body{};
  bool bodyTruncated = false;
  // The URL of the request that gave this reply (after redirects).
  std::string url{};

  // The first header of that name, compared without regard to case.
  std::optional<std::string> HeaderValue(std::string_view name) const;
};

// How one hop is carried out, once the client has checked the request.
struct RoundTripOptions {
  // The whole exchange ends by then, reply body included.
  std::chrono::steady_clock::time_point deadline{};  // zero: no limit
  // Most bytes of the body kept; reading stops there (bodyTruncated).
  std::size_t bodyCap = 0;
  // PEM file of the authorities TLS servers are checked against; empty:
  // the system's trusted roots.
  std::string caFile{};
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange, following no redirect: a 3xx reply comes back as it is.
  virtual base::Result<Response> RoundTrip(const Request& request, const RoundTripOptions& options) = 0;
};

// Takes each reply's body piece by piece as it arrives, instead of the
// response keeping it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Asked once per hop, when the reply's status and headers are in (for a
  // reply without a body, once the exchange is over). A body that is not
  // wanted is not read: the hop ends with its head, a redirect's included.
  virtual bool Wanted(const Response& head) = 0;
  // One piece of a wanted body, in order. An error stops the transfer and
  // RoundTrip gives it.
  virtual base::Error Write(std::span<const char> piece) = 0;
};

// The transport over libcurl. Without a sink it is shared and safe from
// several threads. With one it serves one download at a time: it carries
// only GET without a body, hands every body to the sink and leaves the
// options' body cap unused (the sink decides how much it takes).
std::shared_ptr<Transport> CurlTransport(std::shared_ptr<BodySink> sink = nullptr);

// Asked before each redirect is followed: next is the request about to be
// sent, via the requests sent so far (the first one first). An error stops
// the client, which gives that error; ErrUseLastResponse instead makes the
// redirect reply itself the result, without an error. The check is asked
// before maxHops is looked at, so it can end a long chain its own way.
using RedirectCheck = std::function<base::Error(const Request& next, const std::vector<Request>& via)>;

struct RedirectPolicy {
  enum class Kind { Follow, None, Check };
  Kind kind = Kind::Follow;
  // Most redirects followed; one more fails with ErrTooManyRedirects.
  int maxHops = 10;
  RedirectCheck check{};  // Kind::Check only
};

// Follow up to maxHops redirects (301, 302 and 303 become GET without a
// body; 307 and 308 keep method and body).
RedirectPolicy FollowRedirects(int maxHops = 10);
// Give the 3xx reply to the caller.
RedirectPolicy NoRedirects();
// Follow while check allows it, up to maxHops.
RedirectPolicy CheckRedirects(RedirectCheck check, int maxHops);

// The reply body a client reads when told nothing else.
inline constexpr std::size_t defaultBodyCap = 16 * 1024 * 1024;

// The variable naming a PEM file of authorities for clients that name none
// (tests point it at their test authority).
inline constexpr const char* caFileVariable = "TAMREL_CA_FILE";

struct ClientOptions {
  // Total time of one request, redirects and body included; zero: no limit.
  std::chrono::nanoseconds timeout{};
  RedirectPolicy redirects = FollowRedirects();
  std::size_t bodyCap = defaultBodyCap;
  // Empty: CurlTransport().
  std::shared_ptr<Transport> transport{};
  // Empty: the file TAMREL_CA_FILE names, else the system's trusted roots.
  std::string caFile{};
};

extern const base::Error ErrInvalidHeader;      // "tamrel/http: invalid header"
extern const base::Error ErrTooManyRedirects;   // "tamrel/http: stopped after too many redirects"
extern const base::Error ErrTimeout;            // "tamrel/http: request timed out"
// Returned by a RedirectCheck: stop here and give the redirect reply.
extern const base::Error ErrUseLastResponse;    // "tamrel/http: use last response"

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Refuses a header whose name is not a token or whose value holds CR, LF
  // or NUL before anything is sent (ErrInvalidHeader).
  base::Result<Response> Do(Request request) const;
  base::Result<Response> Get(std::string url) const;
  base::Result<Response> Post(std::string url, std::string contentType, std::string body) const;

 private:
  ClientOptions options_;
};

}  // namespace tamrel::http
