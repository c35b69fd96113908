// The display language flag and the decimal text of 64-bit numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/numbers.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"

namespace tamrel::winclient {
namespace {

TEST(Language, FlagChoosesTraditionalChineseOnlyForItsThreeNames) {
  struct Case {
    const char* flag;
    std::string_view want;
  };
  const Case cases[] = {
      {"zh-Hant", langTraditionalChinese}, {"zh-TW", langTraditionalChinese}, {"zh-HK", langTraditionalChinese},
      {"en", langEnglish},                 {"", langEnglish},                 {"zh-hant", langEnglish},
      {"zh-CN", langEnglish},              {"zh", langEnglish},               {"zh-Hant ", langEnglish},
  };
  for (const Case& c : cases) {
    testsupport::LanguageScope scope(c.flag);
    EXPECT_EQ(lang(), c.want) << c.flag;
    EXPECT_EQ(langIsTraditionalChinese(), c.want == langTraditionalChinese) << c.flag;
  }
}

TEST(Itoa64, EveryRangeIncludingBothEnds) {
  struct Case {
    std::int64_t value;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-1000000, "-1000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::min() + 1, "-9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(itoa64(c.value), c.want) << c.want;
}

}  // namespace
}  // namespace tamrel::winclient
