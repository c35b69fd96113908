/*
 * Decodes the first character of a text: the lead byte fixes the length and smallest allowed code,
 * then continuation bytes add six bits each.
 */
#include "base/utf8.h"

#include <cstdint>

namespace tamrel::base {

std::optional<UTF8Char> DecodeUTF8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return UTF8Char{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  // C0 and C1 could only start overlong forms, so they fall through to the refusal.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // This must come before the loop, which reads up to length bytes.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below its least of 0x800, and is refused as overlong; ED A0 80 gives
  // the surrogate 0xD800.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return UTF8Char{code, length};
}

}  // namespace tamrel::base
