#include "cmd/tamrel-winclient/clientcore/url.h"

#include <string_view>

namespace tamrel::winclient {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hasControlByte(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Every "%" followed by two hexadecimal digits.
bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Empty, or ":" followed by digits only.
bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The ASCII bytes a host may hold as written; "%" begins an escape.
bool hostByteAllowed(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

// A path byte that may stand unescaped in a path as written.
bool pathByteAllowed(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~$&+,/:;=@!'()*[]").find(c) != std::string_view::npos;
}

// A path byte that escaping afresh leaves as it is.
bool pathByteKept(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The path as written when it is a valid escaped form, else every byte that
// needs it escaped afresh; so equal paths compare equal as texts.
std::string escapePath(std::string_view raw) {
  bool written = true;
  for (char c : raw) {
    if (c != '%' && !pathByteAllowed(c)) written = false;
  }
  if (written) return std::string(raw);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto byte = static_cast<unsigned char>(raw[i]);
    if (raw[i] == '%') {
      byte = static_cast<unsigned char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    }
    if (pathByteKept(static_cast<char>(byte))) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// The scheme before the first ":", or none when the text does not begin
// with one; a ":" at the very start is refused.
std::optional<std::string> readScheme(std::string_view& rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string();
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      std::string scheme(rest.substr(0, i));
      for (char& s : scheme) s = static_cast<char>(s | (isAlpha(s) ? 0x20 : 0));
      rest.remove_prefix(i + 1);
      return scheme;
    }
    return std::string();
  }
  return std::string();
}

bool readHost(std::string_view host, parsedURL& url) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(host.substr(close + 1))) return false;
    name = host.substr(1, close - 1);
    if (close + 1 < host.size()) url.port = std::string(host.substr(close + 2));
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return false;
    name = host.substr(0, colon);
    url.port = std::string(host.substr(colon + 1));
  }
  for (char c : host) {
    if (!hostByteAllowed(c)) return false;
  }
  if (!validEscapes(host)) return false;
  url.host = std::string(host);
  url.hostname = std::string(name);
  return true;
}

}  // namespace

std::optional<parsedURL> parseURL(std::string_view text) {
  if (hasControlByte(text)) return std::nullopt;
  std::string_view rest = text.substr(0, text.find('#'));
  if (rest.size() < text.size() && !validEscapes(text.substr(rest.size() + 1))) return std::nullopt;
  parsedURL url;
  std::optional<std::string> scheme = readScheme(rest);
  if (!scheme) return std::nullopt;
  url.scheme = std::move(*scheme);
  rest = rest.substr(0, rest.find('?'));
  if (!url.scheme.empty() && !rest.starts_with('/')) {
    url.opaque = true;
    return url;
  }
  if (url.scheme.empty()) {
    std::string_view firstSegment = rest.substr(0, rest.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::size_t at = authority.rfind('@');
    url.hasUserInfo = at != std::string_view::npos;
    if (!readHost(url.hasUserInfo ? authority.substr(at + 1) : authority, url)) return std::nullopt;
  }
  if (!validEscapes(rest)) return std::nullopt;
  url.escapedPath = escapePath(rest);
  return url;
}

}  // namespace tamrel::winclient
