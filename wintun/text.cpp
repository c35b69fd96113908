#include "wintun/text.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tamrel::wintun {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The escape of a control or quote character, or empty when it stands as is.
std::string escapeOf(std::uint32_t code, char quote) {
  switch (code) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '\\': return "\\\\";
    default: break;
  }
  if (code == static_cast<std::uint8_t>(quote)) return std::string("\\") + quote;
  if (code < 0x20 || code == 0x7F) return fmt::format("\\x{:02x}", code);
  if ((code >= 0x80 && code <= 0xA0) || code == 0xAD) return fmt::format("\\u{:04x}", code);
  return "";
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(begin, end - begin + 1);
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      std::string escape = escapeOf(byte, '"');
      out += escape.empty() ? std::string(1, text[i]) : escape;
      ++i;
      continue;
    }
    std::optional<base::UTF8Char> c = base::DecodeUTF8(text.substr(i));
    if (!c) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    std::string escape = escapeOf(c->code, '"');
    out += escape.empty() ? std::string(text.substr(i, c->length)) : escape;
    i += c->length;
  }
  return out + "\"";
}

std::string quoteChar(std::uint8_t byte) {
  std::string escape = escapeOf(byte, '\'');
  if (!escape.empty()) return "'" + escape + "'";
  if (byte < 0x80) return std::string("'") + static_cast<char>(byte) + "'";
  // A byte above 0x7F reads as the character of that code point.
  std::string utf8{static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
  return "'" + utf8 + "'";
}

}  // namespace tamrel::wintun
