/*
 * Turns one request and a redirect's location into the next request. The location is resolved
 * against the previous URL and both ends are parsed before anything is built; then a copy of the
 * previous request loses what the status or a change of host rules out.
 */
#include "http/redirect.h"

#include <algorithm>
#include <array>

#include "http/headers.h"
#include "http/url.h"

namespace tamrel::http {

namespace {

// Headers that belong to the body a 303-style redirect drops.
constexpr std::array kBodyHeaders{"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"};
// Headers that carry the caller's credentials for the host it named.
constexpr std::array kCredentialHeaders{"Authorization", "Proxy-Authorization", "Cookie", "Cookie2"};

template <std::size_t N>
void RemoveHeaders(std::vector<Header>& headers, const std::array<const char*, N>& names) {
  std::erase_if(headers, [&](const Header& header) {
    // Matched without regard to case, so "authorization" goes as well as "Authorization".
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return EqualFold(header.name, name); });
  });
}

bool SameHost(const URL& a, const URL& b) { return EqualFold(a.host, b.host); }

}  // namespace

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

base::Result<Request> FollowingRequest(const Request& previous, int status, std::string_view location) {
  auto target = ResolveReference(previous.url, location);
  if (!target) return base::Fail(base::Wrap(target.error(), "tamrel/http: unusable redirect location"));
  auto from = ParseURL(previous.url);
  auto to = ParseURL(*target);
  if (!from || !to) return base::Fail(from ? to.error() : from.error());

  Request next = previous;
  next.url = std::move(*target);
  // 307 and 308 skip this block, so body and body headers stay as copied.
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "HEAD") next.method = "GET";
    next.body.clear();
    RemoveHeaders(next.headers, kBodyHeaders);
  }
  // Independent of the status: a 307 to another host keeps its body but loses its Authorization.
  if (!SameHost(*from, *to)) RemoveHeaders(next.headers, kCredentialHeaders);
  return next;
}

}  // namespace tamrel::http
