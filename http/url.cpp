/*
 * Splits absolute http and https URLs into fields, joins references to a base and converts queries
 * to and from form encoding. ParseURL cuts the text at its delimiters and leaves host and port to
 * SplitAuthority, which fills the same URL. ResolveReference lets libcurl do the joining, then
 * passes the result through ParseURL so that both accept the same URLs. Path, query and fragment
 * stay escaped in a URL; decoding happens in ParseQuery.
 */
#include "http/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tamrel::http {

namespace {

base::Error InvalidURL(std::string_view what) { return base::Errorf("tamrel/http: invalid URL: {}", what); }

base::Error InvalidQuery(std::string_view what) { return base::Errorf("tamrel/http: invalid query: {}", what); }

// The digit's value, or -1 for any other character, which callers test for before using the
// result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces and control bytes would let a URL smuggle a second header or
// request line; a URL that needs them must carry them escaped.
bool HasSpaceOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and count
    // as control bytes.
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// True when a "%" lacks two hex digits after it within text. "%4" fails because i + 2 reaches the
// size, "%zz" because HexValue gives -1.
bool HasBadEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return true;
    i += 2;
  }
  return false;
}

// Bytes from 0x80 up pass, so a host may hold raw UTF-8. "%" passes too, which is why
// SplitAuthority also runs HasBadEscape on the host.
bool IsRegisteredNameChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool IsIPv6LiteralChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// Fills url.host and url.port from the text between "://" and the path. A default Error means
// success, so the caller treats a true result as failure.
base::Error SplitAuthority(std::string_view authority, URL& url) {
  if (authority.find('@') != std::string_view::npos) return InvalidURL("user information is not accepted");
  std::string_view hostPort = authority;
  std::string_view port;
  // Brackets are handled first because the colons inside them are not port separators: "[::1]:443"
  // gives host "::1" and port "443".
  if (hostPort.starts_with('[')) {
    auto close = hostPort.find(']');
    if (close == std::string_view::npos) return InvalidURL("missing ']' in host");
    std::string_view literal = hostPort.substr(1, close - 1);
    if (literal.empty() || !std::all_of(literal.begin(), literal.end(), IsIPv6LiteralChar)) {
      return InvalidURL("bad IPv6 literal in host");
    }
    url.host = std::string(literal);
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return InvalidURL("junk after IPv6 literal");
      port = rest.substr(1);
    }
  } else {
    // With no colon, npos makes substr take the whole text. An IPv6 address without brackets is
    // refused: "::1" splits into host ":" and port "1", and ":" is not a registered name
    // character.
    auto colon = hostPort.rfind(':');
    std::string_view host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), IsRegisteredNameChar) || HasBadEscape(host)) {
      return InvalidURL("bad character in host");
    }
    url.host = std::string(host);
  }
  if (url.host.empty()) return InvalidURL("missing host");
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so end must reach the end of port:
    // "8x" yields 8 but stops early. "99999" reads fully and fails the range check.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || !std::isdigit(port[0])) {
      return InvalidURL("bad port");
    }
  }
  url.port = std::string(port);
  return {};
}

bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Writes a space as "+" and every byte outside the unreserved set as "%XX", so "1&2=3" becomes
// "1%262%3D3" and cannot be mistaken for pair syntax.
std::string FormEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast keeps a byte such as 0xE4 from being formatted as a negative number.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Undoes FormEncode in one pass, never rereading its output: "%2b" gives a literal "+", while a
// bare "+" gives a space. Lowercase hex digits are accepted too.
base::Result<std::string> FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
        return base::Fail(InvalidQuery("bad % escape"));
      }
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct CurlURLFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

}  // namespace

std::string URL::String() const {
  std::string out = scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

base::Result<URL> ParseURL(std::string_view text) {
  // Runs on the whole text before any cutting, so no field can hold such a byte.
  if (HasSpaceOrControl(text)) return base::Fail(InvalidURL("space or control character"));
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return base::Fail(InvalidURL("not absolute"));
  URL url;
  url.scheme = std::string(text.substr(0, schemeEnd));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (url.scheme != "http" && url.scheme != "https") return base::Fail(InvalidURL("scheme is not http or https"));

  std::string_view rest = text.substr(schemeEnd + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  if (auto err = SplitAuthority(authority, url)) return base::Fail(err);
  // Each part is checked on its own, so an escape cannot borrow digits across a delimiter: in
  // "/%4?1" the path "/%4" is refused.
  if (HasBadEscape(url.path) || HasBadEscape(url.rawQuery) || HasBadEscape(url.fragment)) {
    return base::Fail(InvalidURL("bad % escape"));
  }
  return url;
}

base::Result<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  std::unique_ptr<CURLU, CurlURLFree> handle(curl_url());
  if (!handle) return base::Fail(base::NewError("tamrel/http: out of memory"));
  // Copies, because libcurl needs zero-terminated text and a string_view does not promise it.
  std::string baseText(base), referenceText(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK) {
    return base::Fail(InvalidURL("unusable base URL"));
  }
  // Setting the URL part on a handle that already holds a URL makes libcurl resolve a relative
  // reference against it; an absolute one replaces it. The base must therefore be set first.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, referenceText.c_str(), 0); rc != CURLUE_OK) {
    return base::Fail(InvalidURL(curl_url_strerror(rc)));
  }
  char* joined = nullptr;
  if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &joined, 0); rc != CURLUE_OK) {
    return base::Fail(InvalidURL(curl_url_strerror(rc)));
  }
  // libcurl allocated joined, so it is copied and then released with curl_free before any further
  // return.
  std::string out(joined);
  curl_free(joined);
  // libcurl may know schemes other than http and https; this check refuses them.
  if (auto parsed = ParseURL(out); !parsed) return base::Fail(parsed.error());
  return out;
}

// Empty pairs are skipped, and a pair without "=" gets an empty value: "a=1&&b&a=2" gives a the
// values "1" and "2", and b one "". One bad escape fails the whole query.
base::Result<QueryValues> ParseQuery(std::string_view rawQuery) {
  QueryValues values;
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or value.
    auto key = FormDecode(pair.substr(0, eq));
    if (!key) return base::Fail(key.error());
    auto value = FormDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return base::Fail(value.error());
    values[*key].push_back(std::move(*value));
  }
  return values;
}

// A key with an empty list writes nothing, so it does not survive a round trip. Every written pair
// has at least "=", which makes a non-empty out a sure sign that "&" is needed.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += FormEncode(key) + "=" + FormEncode(value);
    }
  }
  return out;
}

}  // namespace tamrel::http
