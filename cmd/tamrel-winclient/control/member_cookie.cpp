#include "cmd/tamrel-winclient/control/member_cookie.h"

#include <cstdint>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool keptAsIs(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!'()*-._~").find(c) != std::string_view::npos;
}

void appendEscaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    out += '%';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%XX" as its byte, "+" left alone; none for a "%" without two hex
// digits after it.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>((high << 4) | low);
    i += 2;
  }
  return out;
}

// The token goes into header values, where a control byte could end or
// split the header; the server never meant one, so such a decoding is
// not the token.
bool holdsControlByte(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string encodeCookieComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<base::UTF8Char> character = base::DecodeUTF8(text);
    if (!character) {
      appendEscaped(out, kReplacementCharacter);
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = character->length;
    if (length == 1 && keptAsIs(text[0])) {
      out += text[0];
    } else {
      appendEscaped(out, text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string sessionTokenFromSetCookie(std::string_view setCookie) {
  setCookie = base::TrimSpace(setCookie);
  if (setCookie.empty()) return {};
  const std::string prefix = std::string(memberSessionCookieName) + "=";
  // An attribute holding a comma (an expiry date) splits a cookie into
  // several pieces here; only the piece that begins with the name counts.
  for (std::string_view piece : base::SplitAll(setCookie, ',')) {
    std::string_view pair = base::TrimSpace(piece.substr(0, piece.find(';')));
    if (!pair.starts_with(prefix)) continue;
    std::string_view value = base::TrimSpace(pair.substr(prefix.size()));
    if (value.empty()) return {};
    std::optional<std::string> decoded = percentDecode(value);
    if (!decoded || decoded->empty() || holdsControlByte(*decoded)) return std::string(value);
    return *decoded;
  }
  return {};
}

}  // namespace tamrel::winclient
