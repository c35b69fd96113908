#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {
namespace {

TEST(PSQuoteTest, DoublesEveryQuoteCharacterPowerShellKnows) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "'it''s'"},
      {"\u2018a", "'\u2018\u2018a'"},
      {"a\u2019", "'a\u2019\u2019'"},
      {"\u201A", "'\u201A\u201A'"},
      {"x\u201By", "'x\u201B\u201By'"},
      {"'; Remove-Item C:\\ -Recurse; \u2019", "'''; Remove-Item C:\\ -Recurse; \u2019\u2019'"},
      // Other characters of the same block are no quotes.
      {"\u201C\u201D\u2014", "'\u201C\u201D\u2014'"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(psQuote(value), want) << value;
}

TEST(PSJSONLiteralTest, QuotesCompactJSONAndSurvivesInvalidUTF8) {
  EXPECT_EQ(psJSONLiteral(nlohmann::json{{"name", "O'Brien"}}), "'{\"name\":\"O''Brien\"}'");
  EXPECT_EQ(psJSONLiteral(nlohmann::json::array({"10.0.0.0/8", 5})), "'[\"10.0.0.0/8\",5]'");
  // A value from outside that is not UTF-8 must not throw on its way in.
  EXPECT_EQ(psJSONLiteral(nlohmann::json(std::string("a\xff"))), "'\"a\xEF\xBF\xBD\"'");
}

TEST(PSOperationLineTest, NamesTheOperationInAComment) {
  EXPECT_EQ(psOperationLine("routes-inspect"), "# tamrel-op: routes-inspect\n");
}

TEST(PSFieldTest, MatchesNamesWithoutRegardToCase) {
  const nlohmann::json object = {{"InterfaceIndex", 31}, {"nexthop", "0.0.0.0"}};
  ASSERT_NE(psField(object, "interfaceindex"), nullptr);
  EXPECT_EQ(*psField(object, "interfaceindex"), 31);
  ASSERT_NE(psField(object, "NextHop"), nullptr);
  EXPECT_EQ(*psField(object, "NextHop"), "0.0.0.0");
  EXPECT_EQ(psField(object, "Metric"), nullptr);
  EXPECT_EQ(psField(nlohmann::json::array({object}), "nexthop"), nullptr);
}

}  // namespace
}  // namespace tamrel::winclient
