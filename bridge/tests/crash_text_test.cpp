/*
 * Runs sanitizeCrashText over a table of texts and limits. Carriage returns, line feeds and NULs
 * are dropped without counting, then the first characters up to the limit are kept, with a byte
 * that is not valid UTF-8 counting as one.
 */
#include <string>

#include <gtest/gtest.h>

#include "bridge/crash_text.h"

namespace tamrel::bridge {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SanitizeCrashText, RemovesLineBreaksAndCutsByCodePoints) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // With limit 3, "\xe2\x82" "abc" keeps both stray bytes and the "a". That literal is split
  // because a hex escape would otherwise take in the letters after it. The NUL case passes its
  // length, since a plain C string would end at the first NUL.
  const Case cases[] = {
      {"600 characters keep their first 500", repeat("a", 600), 500, repeat("a", 500)},
      {"exactly the limit stays whole", repeat("b", 500), 500, repeat("b", 500)},
      {"only line feeds become empty", "\n\n\n\n", 500, ""},
      {"a multi-line stack becomes one line", "frame 1\r\nframe 2\nframe 3\n", 8192, "frame 1frame 2frame 3"},
      {"NULs go", std::string("a\0b\0", 4), 500, "ab"},
      {"line breaks do not count towards the limit", repeat("\n", 10) + repeat("c", 5), 5, repeat("c", 5)},
      {"two-byte characters are cut whole", repeat("é", 600), 500, repeat("é", 500)},
      {"four-byte characters are cut whole", repeat("😀", 3), 2, repeat("😀", 2)},
      {"mixed widths count one each", "a€😀b", 3, "a€😀"},
      {"an invalid byte counts as one", repeat("\xff", 600), 500, repeat("\xff", 500)},
      {"a cut-off sequence counts byte by byte", "\xe2\x82" "abc", 3, "\xe2\x82" "a"},
      {"an overlong form is invalid bytes", "\xc0\xaf" "x", 2, "\xc0\xaf"},
      {"a surrogate is invalid bytes", "\xed\xa0\x80" "x", 2, "\xed\xa0"},
      {"past U+10FFFF is invalid bytes", "\xf4\x90\x80\x80", 1, "\xf4"},
      {"limit zero keeps nothing", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeCrashText(c.text, c.limit), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::bridge
