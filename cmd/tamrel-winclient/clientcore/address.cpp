#include "cmd/tamrel-winclient/clientcore/address.h"

#include <optional>

#include "base/text.h"

namespace tamrel::winclient {

namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr int kMaxPort = 65535;
constexpr int kDefaultHTTPPort = 80;
constexpr int kDefaultHTTPSPort = 443;
constexpr std::string_view kFullWidthColon = "\uFF1A";

AddressResult refused(std::string_view issue) { return AddressResult{.Issue = std::string(issue)}; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithFold(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (asciiLower(text[i]) != word[i]) return false;
  }
  return true;
}

// Pasted addresses often carry a full-width colon from a Chinese keyboard.
std::string withASCIIColons(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    if (raw.starts_with(kFullWidthColon)) {
      out += ':';
      raw.remove_prefix(kFullWidthColon.size());
    } else {
      out += raw.front();
      raw.remove_prefix(1);
    }
  }
  return out;
}

struct schemeSplit {
  std::string_view scheme;  // "http" or "https"
  std::string_view rest;
};

// A leading http or https word, loosely typed: any letter case, the colon
// optional, one or two slashes required ("https:/h" and "http//h" strip,
// "http:h" does not).
std::optional<schemeSplit> stripHTTPScheme(std::string_view text) {
  for (std::string_view word : {std::string_view("http"), std::string_view("https")}) {
    if (!startsWithFold(text, word)) continue;
    std::string_view rest = text.substr(word.size());
    if (rest.starts_with(':')) rest.remove_prefix(1);
    if (!rest.starts_with('/')) continue;
    rest.remove_prefix(rest.starts_with("//") ? 2 : 1);
    return schemeSplit{word, rest};
  }
  return std::nullopt;
}

// letter, then letters, digits, "+", "-" or ".", then "://".
bool beginsWithSchemeSeparator(std::string_view text) {
  std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(text[0])) return false;
  for (char c : text.substr(1, end - 1)) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isBracketedHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.' && c != '%') return false;
  }
  return true;
}

std::string_view trimTrailingSlashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool isValidHost(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostLength || text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

int parsePort(std::string_view text) {
  if (text.empty()) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > kMaxPort) return 0;
  }
  return value;
}

AddressResult NormalizeHostPortAddress(std::string_view raw) {
  std::string colons = withASCIIColons(raw);
  std::string_view text = base::TrimSpace(colons);
  if (auto split = stripHTTPScheme(text)) text = split->rest;
  text = trimTrailingSlashes(text);
  if (text.empty()) return refused(issueEmpty);
  if (text.find('/') != std::string_view::npos) return refused(issueUnexpectedPath);
  if (base::ContainsSpace(text)) return refused(issueInvalidHost);

  std::string_view host;
  std::string_view portText;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return refused(issueInvalidHost);
    host = text.substr(1, close - 1);
    if (!isBracketedHost(host)) return refused(issueInvalidHost);
    std::string_view after = text.substr(close + 1);
    if (after.empty()) return refused(issueMissingPort);
    if (!after.starts_with(':')) return refused(issueInvalidHost);
    portText = after.substr(1);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return refused(issueMissingPort);
    host = text.substr(0, colon);
    if (!isValidHost(host)) return refused(issueInvalidHost);
    portText = text.substr(colon + 1);
  }
  if (portText.empty()) return refused(issueMissingPort);
  int port = parsePort(portText);
  if (port == 0) return refused(issueInvalidPort);

  bool bracketed = text.starts_with('[');
  std::string value = bracketed ? "[" + std::string(host) + "]" : std::string(host);
  return AddressResult{.Value = value + ":" + std::to_string(port), .Host = std::string(host), .Port = port};
}

AddressResult NormalizeHTTPBaseURL(std::string_view raw) {
  std::string colons = withASCIIColons(raw);
  std::string text(base::TrimSpace(colons));
  if (text.empty()) return refused(issueEmpty);
  if (auto split = stripHTTPScheme(text)) text = std::string(split->scheme) + "://" + std::string(split->rest);
  if (!beginsWithSchemeSeparator(text)) text = "https://" + text;

  std::size_t separator = text.find("://");
  std::string scheme = text.substr(0, separator);
  for (char& c : scheme) c = asciiLower(c);
  if (scheme != "http" && scheme != "https") return refused(issueInvalidScheme);
  int defaultPort = scheme == "https" ? kDefaultHTTPSPort : kDefaultHTTPPort;

  std::string_view rest = trimTrailingSlashes(std::string_view(text).substr(separator + 3));
  if (base::ContainsSpace(rest)) return refused(issueInvalidHost);
  std::size_t cut = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, cut);
  std::string_view suffix = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  if (suffix.find_first_of("?#") != std::string_view::npos) return refused(issueUnexpectedQuery);

  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused(issueInvalidHost);
    std::string_view host = authority.substr(1, close - 1);
    if (!isBracketedHost(host)) return refused(issueInvalidHost);
    std::string_view after = authority.substr(close + 1);
    int port = defaultPort;
    if (!after.empty()) {
      if (!after.starts_with(':')) return refused(issueInvalidHost);
      port = parsePort(after.substr(1));
      if (port == 0) return refused(issueInvalidPort);
    }
    return AddressResult{
        .Value = scheme + "://[" + std::string(host) + "]:" + std::to_string(port) + std::string(suffix),
        .Host = std::string(host),
        .Port = port};
  }

  std::string_view host = authority;
  std::string_view portText;
  int port = defaultPort;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    port = parsePort(portText);
    if (port == 0) return refused(issueInvalidPort);
  }
  if (!isValidHost(host)) return refused(issueInvalidHost);
  std::string value = scheme + "://" + std::string(host);
  if (!portText.empty()) value += ":" + std::string(portText);
  return AddressResult{.Value = value + std::string(suffix), .Host = std::string(host), .Port = port};
}

bool sameControlPlaneOrigin(const parsedURL& a, const parsedURL& b) {
  for (const parsedURL* url : {&a, &b}) {
    if (url->opaque || url->hasUserInfo || url->host.empty()) return false;
  }
  if (a.scheme != b.scheme || !base::EqualFoldASCII(a.hostname, b.hostname)) return false;
  auto effectivePort = [](const parsedURL& url) -> std::string {
    if (!url.port.empty()) return url.port;
    return url.scheme == "https" ? "443" : "80";
  };
  return effectivePort(a) == effectivePort(b);
}

bool sameControlPlaneOrigin(std::string_view a, std::string_view b) {
  std::optional<parsedURL> left = parseURL(a);
  std::optional<parsedURL> right = parseURL(b);
  return left && right && sameControlPlaneOrigin(*left, *right);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view piece = base::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace tamrel::winclient
