#include "cmd/tamrel-winclient/clientcore/quote.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace tamrel::winclient {

namespace {

struct decodedRune {
  char32_t rune;
  std::size_t size;
};

// The UTF-8 character at the start of text; none for a byte that does not
// begin a well-formed, shortest-form, non-surrogate sequence.
std::optional<decodedRune> decodeRune(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  std::size_t size = 0;
  char32_t rune = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, rune = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, rune = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, rune = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < least || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return std::nullopt;
  return decodedRune{rune, size};
}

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
    std::optional<decodedRune> decoded = decodeRune(text.substr(at));
    if (!decoded) {
      out += fmt::format("\\x{:02x}", c);
      ++at;
      continue;
    }
    if (isInvisible(decoded->rune)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(decoded->rune));
    } else {
      out.append(text.substr(at, decoded->size));
    }
    at += decoded->size;
  }
  out.push_back('"');
  return out;
}

}  // namespace tamrel::winclient
