#include "base/text.h"

#include <cstdint>

namespace tamrel::base {

namespace {

// Length of the white-space character at the start of text, 0 when none.
std::size_t LeadingSpace(std::string_view t) {
  if (t.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(t[i]); };
  std::uint8_t c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && t.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (t.size() < 3) return 0;
  std::uint32_t cp = (std::uint32_t{c} << 16) | (std::uint32_t{b(1)} << 8) | b(2);
  if (cp == 0xE19A80) return 3;                    // U+1680
  if (cp >= 0xE28080 && cp <= 0xE2808A) return 3;  // U+2000..U+200A
  if (cp == 0xE280A8 || cp == 0xE280A9) return 3;  // U+2028, U+2029
  if (cp == 0xE280AF || cp == 0xE2819F) return 3;  // U+202F, U+205F
  if (cp == 0xE38080) return 3;                    // U+3000
  return 0;
}

// Length of the white-space character at the end of text, 0 when none.
std::size_t TrailingSpace(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (LeadingSpace(t.substr(t.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (std::size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

bool ContainsSpace(std::string_view text) {
  // A white-space character never begins with a continuation byte, so
  // looking at every byte finds each one exactly where it starts.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LeadingSpace(text.substr(i)) != 0) return true;
  }
  return false;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HasAsciiUpper(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = text.find(sep);
    out.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    text.remove_prefix(pos + 1);
  }
}

}  // namespace tamrel::base
