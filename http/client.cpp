/*
 * Carries out a request as a chain of single exchanges over a Transport, applying the client's
 * redirect policy between them. Do checks the request, fixes one deadline for the whole chain and
 * loops until a reply is final or an error ends it. Get and Post only build a request and pass it
 * to Do. Do changes nothing in the client; the chain's state is local to the call.
 */
#include "http/client.h"

#include <cstdlib>

#include "http/headers.h"
#include "http/redirect.h"

namespace tamrel::http {

const base::Error ErrInvalidHeader = base::NewError("tamrel/http: invalid header");
const base::Error ErrTooManyRedirects = base::NewError("tamrel/http: stopped after too many redirects");
// The libcurl transport wraps this error in a longer message, so its text alone does not identify
// every timeout.
const base::Error ErrTimeout = base::NewError("tamrel/http: request timed out");
const base::Error ErrUseLastResponse = base::NewError("tamrel/http: use last response");

RedirectPolicy FollowRedirects(int maxHops) {
  return {.kind = RedirectPolicy::Kind::Follow, .maxHops = maxHops, .check = {}};
}

RedirectPolicy NoRedirects() { return {.kind = RedirectPolicy::Kind::None, .maxHops = 0, .check = {}}; }

// With an empty check every usable target is allowed, up to maxHops.
RedirectPolicy CheckRedirects(RedirectCheck check, int maxHops) {
  return {.kind = RedirectPolicy::Kind::Check, .maxHops = maxHops, .check = std::move(check)};
}

namespace {

// The environment is read again for each Do. An unset variable gives a null pointer, which must
// not reach std::string.
std::string ChosenCAFile(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* fromEnvironment = std::getenv(caFileVariable);
  return fromEnvironment ? fromEnvironment : "";
}

base::Error CheckRequest(const Request& request) {
  if (!IsToken(request.method)) return base::NewError("tamrel/http: invalid method");
  return CheckHeaders(request.headers);
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // Do dereferences the transport without a test, so it has to be filled in here.
  if (!options_.transport) options_.transport = CurlTransport();
}

base::Result<Response> Client::Do(Request request) const {
  if (auto err = CheckRequest(request)) return base::Fail(err);

  RoundTripOptions hop;
  hop.bodyCap = options_.bodyCap;
  hop.caFile = ChosenCAFile(options_.caFile);
  // A zero or negative timeout leaves the deadline at its zero value, meaning no limit. The
  // deadline is set once, before the loop: with 10 s in all, a first hop of 7 s leaves 3 s for the
  // rest.
  if (options_.timeout > std::chrono::nanoseconds::zero()) {
    hop.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.timeout);
  }
  const RedirectPolicy& policy = options_.redirects;
  std::vector<Request> via;
  while (true) {
    // Tested before each hop, so a chain ends here even if the transport pays no heed to the
    // deadline.
    if (hop.deadline != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() >= hop.deadline) {
      return base::Fail(ErrTimeout);
    }
    auto response = options_.transport->RoundTrip(request, hop);
    if (!response) return response;
    // Has to come before the request is moved into via.
    response->url = request.url;

    auto location = response->HeaderValue("Location");
    if (policy.kind == RedirectPolicy::Kind::None || !IsRedirectStatus(response->status) || !location) {
      return response;
    }
    auto next = FollowingRequest(request, response->status, *location);
    // A checked client follows only targets its check allows, and a target
    // that is not even an http(s) URL is none of them: the reply is the result.
    if (!next && policy.kind == RedirectPolicy::Kind::Check) return response;
    if (!next) return base::Fail(next.error());
    // Moved before the check is asked, so that via already ends with the request that was just
    // answered. The request is refilled only at the end of the loop.
    via.push_back(std::move(request));
    if (policy.kind == RedirectPolicy::Kind::Check && policy.check) {
      if (auto err = policy.check(*next, via)) {
        if (err == ErrUseLastResponse) return response;
        return base::Fail(err);
      }
    }
    // via now counts this redirect too. With maxHops 1 the first gives 1 > 1 and is followed, the
    // second gives 2 > 1 and fails; with 0 the first one fails.
    if (static_cast<int>(via.size()) > policy.maxHops) return base::Fail(ErrTooManyRedirects);
    request = std::move(*next);
  }
}

base::Result<Response> Client::Get(std::string url) const { 
  Request request;
  request.url = std::move(url);
  return Do(std::move(request));
}

base::Result<Response> Client::Post(std::string url, std::string contentType, std::string body) const {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  // Do checks this value like any other header, so a content type holding a line break fails
  // before anything is sent.
  request.headers.push_back({"Content-Type", std::move(contentType)});
  request.body = std::move(body);
  return Do(std::move(request));
}

}  // namespace tamrel::http
