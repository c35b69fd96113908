#include "bridge/crash_text.h"

#include <cstdint>

namespace tamrel::bridge {
namespace {

// The length of the valid UTF-8 sequence at the start of text, or 1 when
// there is none there (overlong forms, surrogates and values past U+10FFFF
// are not valid), so every byte is covered by exactly one character.
std::size_t CharacterWidth(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t width = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (text.size() < width) return 1;
  if (byte(1) < low || byte(1) > high) return 1;
  for (std::size_t i = 2; i < width; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  }
  return width;
}

}  // namespace

std::string sanitizeCrashText(std::string_view text, std::size_t limit) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    if (c != '\0' && c != '\r' && c != '\n') cleaned.push_back(c);
  }
  std::size_t end = 0;
  for (std::size_t characters = 0; end < cleaned.size() && characters < limit; ++characters) {
    end += CharacterWidth(std::string_view(cleaned).substr(end));
  }
  cleaned.resize(end);
  return cleaned;
}

}  // namespace tamrel::bridge
