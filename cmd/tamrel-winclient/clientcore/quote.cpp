#include "cmd/tamrel-winclient/clientcore/quote.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tamrel::winclient {

namespace {

// Characters that print as nothing or as a plain blank and so hide what the
// text really holds.
bool isInvisible(char32_t rune) {
  return (rune >= 0x80 && rune <= 0xA0) || rune == 0xAD || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200F) ||
         (rune >= 0x2028 && rune <= 0x202F) || (rune >= 0x205F && rune <= 0x2064) || rune == 0x3000 ||
         rune == 0xFEFF;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++at;
      continue;
    }
    std::optional<base::UTF8Char> decoded = base::DecodeUTF8(text.substr(at));
    if (!decoded) {
      out += fmt::format("\\x{:02x}", c);
      ++at;
      continue;
    }
    if (isInvisible(decoded->code)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(decoded->code));
    } else {
      out.append(text.substr(at, decoded->length));
    }
    at += decoded->length;
  }
  out.push_back('"');
  return out;
}

}  // namespace tamrel::winclient
