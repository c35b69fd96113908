/*
 * Checks that the decoder reads one character from the front of a text and refuses malformed,
 * overlong, surrogate and out-of-range sequences.
 */
#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::base {
namespace {

TEST(DecodeUTF8, TakesOnlyWellFormedShortestForms) {
  struct Case {
    std::string text;
    std::optional<char32_t> code;
    std::size_t length;
  };
  // The accepted rows include the highest code point, U+10FFFF, and a two-byte character followed
  // by x, whose length of 2 shows that the rest is left alone.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE4\xB8\xAD", U'\u4E2D', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"", std::nullopt, 0},
      {"\x80", std::nullopt, 0},               // a continuation byte
      {"\xC0\xAF", std::nullopt, 0},           // overlong "/"
      {"\xE0\x80\xAF", std::nullopt, 0},       // overlong, three bytes
      {"\xED\xA0\x80", std::nullopt, 0},       // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},   // above U+10FFFF
      {"\xE4\xB8", std::nullopt, 0},           // cut short
      {"\xC3\x28", std::nullopt, 0},           // no continuation
      {"\xF5\x80\x80\x80", std::nullopt, 0},   // no such lead byte
  };
  for (const Case& c : cases) {
    auto decoded = DecodeUTF8(c.text);
    // Presence is compared first, so past the continue both optionals hold a value; the zero
    // lengths of refused rows are not compared.
    ASSERT_EQ(decoded.has_value(), c.code.has_value()) << c.text;
    if (!decoded) continue;
    EXPECT_EQ(decoded->code, *c.code);
    EXPECT_EQ(decoded->length, c.length);
  }
}

}  // namespace
}  // namespace tamrel::base
