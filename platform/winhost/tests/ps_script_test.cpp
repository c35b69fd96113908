// How the stand-in PowerShell reads the product's scripts: the operation
// word of the first line, and the single-quoted literals after it read by
// PowerShell's own quoting rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winhost/ps_script.h"

namespace tamrel::platform::winhost {
namespace {

// U+2018..U+201B in UTF-8.
const std::string kLeft = "\xE2\x80\x98";
const std::string kRight = "\xE2\x80\x99";
const std::string kLow = "\xE2\x80\x9A";
const std::string kReversed = "\xE2\x80\x9B";

struct LiteralCase {
  const char* name;
  std::string body;  // the script after its operation line
  std::vector<std::string> literals;
};

TEST(ScriptLiterals, ReadAsPowerShellReadsThem) {
  const std::vector<LiteralCase> cases = {
      {"plain", "$a = 'one'; $b = 'two three'\n", {"one", "two three"}},
      {"empty", "$a = ''\n", {""}},
      {"doubled apostrophe", "'it''s'\n", {"it's"}},
      {"only a doubled apostrophe", "''''\n", {"'"}},
      {"left quote doubled", "'a" + kLeft + kLeft + "b'\n", {"a" + kLeft + "b"}},
      {"right quote doubled", "'a" + kRight + kRight + "b'\n", {"a" + kRight + "b"}},
      {"low quote doubled", "'a" + kLow + kLow + "b'\n", {"a" + kLow + "b"}},
      {"reversed quote doubled", "'a" + kReversed + kReversed + "b'\n", {"a" + kReversed + "b"}},
      {"mixed pair keeps the second", "'a'" + kRight + "b'\n", {"a" + kRight + "b"}},
      {"mixed pair the other way", "'a" + kLeft + "'b'\n", {"a'b"}},
      {"left quote closes", "'a" + kLeft + " 'b'\n", {"a", "b"}},
      {"right quote opens and closes", kRight + "x" + kRight + "\n", {"x"}},
      {"low quote closes", "'x" + kLow + "\n", {"x"}},
      {"reversed quote closes", "'x" + kReversed + "\n", {"x"}},
      {"comment skipped", "# 'not this'\n$a = 'this' # 'nor this'\n", {"this"}},
      {"hash inside a literal", "'a # b'\n", {"a # b"}},
      {"double-quoted skipped", "\"it's\" 'kept'\n", {"kept"}},
      {"backtick escape in double quotes", "\"a`\"'b\" 'kept'\n", {"kept"}},
      {"doubled double quote", "\"a\"\"'b\" 'kept'\n", {"kept"}},
      {"apostrophe in double quotes opens nothing", "\"'\" 'kept'\n", {"kept"}},
      {"across lines", "'line1\nline2'\n", {"line1\nline2"}},
      {"JSON literal", "ConvertFrom-Json '[{\"p\":\"10.0.0.0/8\"}]'\n", {"[{\"p\":\"10.0.0.0/8\"}]"}},
  };
  for (const auto& c : cases) {
    auto literals = ScriptLiterals("# tamrel-op: word\n" + c.body);
    ASSERT_TRUE(literals.has_value()) << c.name << ": " << literals.error().Message();
    EXPECT_EQ(*literals, c.literals) << c.name;
  }
}

TEST(ScriptLiterals, FirstLineIsNotRead) {
  auto literals = ScriptLiterals("# tamrel-op: word 'no'\n'yes'");
  ASSERT_TRUE(literals.has_value());
  EXPECT_EQ(*literals, std::vector<std::string>{"yes"});
}

TEST(ScriptLiterals, UnterminatedIsRefused) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"open literal", "'abc"},
      {"closing quote doubled away", "'abc''"},
      {"open smart literal", kLeft + "abc"},
      {"open double-quoted string", "\"abc 'x'"},
      {"backtick at the end", "\"abc`"},
  };
  for (const auto& [name, body] : cases) {
    auto literals = ScriptLiterals("# tamrel-op: word\n" + body);
    ASSERT_FALSE(literals.has_value()) << name;
    EXPECT_NE(literals.error().Message().find("The string is missing the terminator"), std::string::npos) << name;
  }
}

TEST(ScriptOperation, WordOfTheMarkerLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# tamrel-op: routes-inspect\n$x = 1", "routes-inspect"},
      {"# tamrel-op: dns-restore\r\n$x = 1", "dns-restore"},
      {"# tamrel-op: adapter-snapshot", "adapter-snapshot"},
      {"$x = 1\n# tamrel-op: routes-inspect\n", ""},
      {"#tamrel-op: routes-inspect\n", ""},
      {"", ""},
  };
  for (const auto& [script, word] : cases) EXPECT_EQ(ScriptOperation(script), word) << script;
}

TEST(PsThrow, MessageIsTheFirstLineOfStandardError) {
  PsReply reply = PsThrow("ownership conflict: 10.0.0.0/8");
  EXPECT_EQ(reply.exitCode, 1);
  EXPECT_TRUE(reply.out.empty());
  EXPECT_EQ(reply.err.substr(0, reply.err.find("\r\n")), "ownership conflict: 10.0.0.0/8");
  EXPECT_NE(reply.err.find("FullyQualifiedErrorId : ownership conflict: 10.0.0.0/8\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::platform::winhost
