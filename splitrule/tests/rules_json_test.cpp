/*
 * Checks how lists of rule lines are read from JSON and written to it, and that a list survives
 * the round trip.
 */
#include "splitrule/rules_json.h"

#include <gtest/gtest.h>

namespace tamrel::splitrule {
namespace {

TEST(RulesJSON, ParseAndEncode) {
  EXPECT_FALSE(ParseRulesJSON(""));
  // A bare null reads as an empty list, but a null among the strings is refused below.
  EXPECT_EQ(ParseRulesJSON("null"), std::vector<std::string>{});
  EXPECT_EQ(ParseRulesJSON("[]"), std::vector<std::string>{});
  EXPECT_EQ(ParseRulesJSON(R"([" MATCH,DIRECT ","x"])"), (std::vector<std::string>{" MATCH,DIRECT ", "x"}));
  for (const char* bad : {"[1]", R"(["a",null])", R"({"a":"b"})", R"("MATCH,DIRECT")", "[", " ", "[] []"}) {
    EXPECT_FALSE(ParseRulesJSON(bad)) << bad;
  }
  EXPECT_EQ(StringsJSON({}), "[]");
  EXPECT_EQ(StringsJSON({"DOMAIN,a.b,DIRECT", "q\"\\"}), R"(["DOMAIN,a.b,DIRECT","q\"\\"])");
  // One string that is not valid UTF-8 empties the whole output, not just its own entry.
  EXPECT_EQ(StringsJSON({"bad \xff utf-8"}), "[]");
  auto back = ParseRulesJSON(StringsJSON({"x", "y,z"}));
  EXPECT_EQ(back, (std::vector<std::string>{"x", "y,z"}));
}

}  // namespace
}  // namespace tamrel::splitrule
