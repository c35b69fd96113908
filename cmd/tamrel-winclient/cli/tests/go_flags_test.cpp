#include "cmd/tamrel-winclient/cli/go_flags.h"
#include "cmd/tamrel-winclient/clientcore/quote.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

using Args = std::vector<std::string>;

// A set with the shapes that matter: text flags with and without a default,
// the secret -psk, a switch off by default and a one-letter switch on.
struct SmallSet {
  SmallSet() {
    set.String(&server, "server", "", "server host:port");
    set.String(&psk, "psk", "", "pre-shared key");
    set.String(&lang, "lang", "en", "UI language: en | zh-Hant");
    set.Bool(&json, "json", false, "machine-readable JSON output");
    set.Bool(&verify, "v", true, "verify");
  }
  goFlagSet set{"connect"};
  std::string server;
  std::string psk;
  std::string lang;
  bool json = false;
  bool verify = false;
};

TEST(GoFlagParse, SyntaxFormsValuesAndWhereParsingStops) {
  struct Case {
    const char* name;
    Args args;
    std::string server;
    std::string lang;
    bool json;
    Args rest;
  };
  const Case cases[] = {
      {"nothing", {}, "", "en", false, {}},
      {"-x v", {"-server", "a:1"}, "a:1", "en", false, {}},
      {"--x v", {"--server", "a:1"}, "a:1", "en", false, {}},
      {"-x=v", {"-server=a:1"}, "a:1", "en", false, {}},
      {"--x=v", {"--server=a:1"}, "a:1", "en", false, {}},
      {"value holds =", {"-server=a=b"}, "a=b", "en", false, {}},
      {"empty value after =", {"-lang=", "rest"}, "", "", false, {"rest"}},
      {"empty next argument as value", {"-server", "", "-json"}, "", "en", true, {}},
      {"value beginning with -", {"-server", "-json"}, "-json", "en", false, {}},
      {"value that is --", {"-server", "--", "-json"}, "--", "en", true, {}},
      {"value that is -", {"-server", "-", "x"}, "-", "en", false, {"x"}},
      {"given twice keeps the last", {"-server", "a", "--server=b", "-lang", "zh-Hant"}, "b", "zh-Hant", false, {}},
      {"switch", {"-json"}, "", "en", true, {}},
      {"switch with two dashes", {"--json"}, "", "en", true, {}},
      {"switch never takes the next argument", {"-json", "false"}, "", "en", true, {"false"}},
      {"- stops and is kept", {"-json", "-", "-server", "x"}, "", "en", true, {"-", "-server", "x"}},
      {"-- stops and is consumed", {"-json", "--", "-server", "x"}, "", "en", true, {"-server", "x"}},
      {"only the first -- is consumed", {"--", "--"}, "", "en", false, {"--"}},
      {"non-flag stops, later errors unseen", {"-json", "f", "-nope", "---"}, "", "en", true, {"f", "-nope", "---"}},
      {"empty argument stops", {"", "-json"}, "", "en", false, {"", "-json"}},
  };
  for (const Case& c : cases) {
    SmallSet s;
    ASSERT_EQ(s.set.Parse(c.args), flagParseEnd::parsed) << c.name << ": " << s.set.message();
    EXPECT_EQ(s.server, c.server) << c.name;
    EXPECT_EQ(s.lang, c.lang) << c.name;
    EXPECT_EQ(s.json, c.json) << c.name;
    EXPECT_EQ(s.set.args(), c.rest) << c.name;
    EXPECT_EQ(s.set.message(), "") << c.name;
  }
}

TEST(GoFlagParse, EveryBoolWordInBothForms) {
  struct Case {
    const char* word;
    bool want;
  };
  const Case cases[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},  {"true", true},  {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const Case& c : cases) {
    for (const char* dashes : {"-", "--"}) {
      SmallSet s;
      s.json = !c.want;
      s.verify = !c.want;
      const std::string word = c.word;
      ASSERT_EQ(s.set.Parse({dashes + std::string("json=") + word, dashes + std::string("v=") + word}),
                flagParseEnd::parsed)
          << dashes << word << ": " << s.set.message();
      EXPECT_EQ(s.json, c.want) << dashes << word;
      EXPECT_EQ(s.verify, c.want) << dashes << word;
    }
  }
}

TEST(GoFlagParse, FailuresSayWhyAndNeverEchoATextValue) {
  struct Case {
    Args args;
    std::string message;
  };
  // Each failure follows a secret given to -psk, which no message may carry.
  const Case cases[] = {
      {{"---server"}, "bad flag syntax: ---server"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"---psk=s3cr3t-key"}, "bad flag syntax: ---psk"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=hunter2"}, "flag provided but not defined: -nope"},
      {{"-Server", "x"}, "flag provided but not defined: -Server"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"--lang"}, "flag needs an argument: -lang"},
      {{"-psk"}, "flag needs an argument: -psk"},
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--v=on"}, "invalid boolean value \"on\" for -v: parse error"},
      {{"-json=\"\t\x01\xff\""}, "invalid boolean value \"\\\"\\t\\x01\\xff\\\"\" for -json: parse error"},
  };
  const std::string secret = "s3cr3t-key";
  for (const Case& c : cases) {
    for (const Args& before : {Args{}, Args{"-psk", secret}, Args{"--psk=" + secret, "-json"}}) {
      Args args = before;
      args.insert(args.end(), c.args.begin(), c.args.end());
      SmallSet s;
      ASSERT_EQ(s.set.Parse(args), flagParseEnd::failed) << c.message;
      EXPECT_EQ(s.set.message(), c.message);
      EXPECT_EQ(s.set.message().find(secret), std::string::npos) << s.set.message();
    }
  }
}

TEST(GoFlagParse, HelpUnlessDefinedAsAFlag) {
  const Args asks[] = {{"-help"}, {"-h"}, {"--help"}, {"--h"}, {"-h=1"}, {"-json", "--help", "-nope"}};
  for (const Args& args : asks) {
    SmallSet s;
    EXPECT_EQ(s.set.Parse(args), flagParseEnd::help) << args.front();
    EXPECT_EQ(s.set.message(), "");
  }

  SmallSet afterNonFlag;
  EXPECT_EQ(afterNonFlag.set.Parse({"file", "-h"}), flagParseEnd::parsed);

  goFlagSet defined("x");
  bool h = false;
  defined.Bool(&h, "h", false, "hosts");
  ASSERT_EQ(defined.Parse({"-h", "rest"}), flagParseEnd::parsed);
  EXPECT_TRUE(h);
  EXPECT_EQ(defined.Parse({"-help"}), flagParseEnd::help);
}

TEST(GoFlagParse, GivenNamesWhatAppearedEvenAtTheDefault) {
  SmallSet s;
  ASSERT_EQ(s.set.Parse({"-lang", "en", "--json=false", "-json", "file", "-server", "x"}), flagParseEnd::parsed);
  EXPECT_TRUE(s.set.given("lang"));
  EXPECT_TRUE(s.set.given("json"));
  EXPECT_FALSE(s.set.given("server")) << "after the parse stopped";
  EXPECT_FALSE(s.set.given("psk"));
  EXPECT_FALSE(s.set.given("v"));
  EXPECT_FALSE(s.set.given("file"));

  ASSERT_EQ(s.set.Parse({"-psk=k"}), flagParseEnd::parsed);
  EXPECT_TRUE(s.set.given("psk"));
  EXPECT_FALSE(s.set.given("lang")) << "a new parse forgets the last one";
}

TEST(GoFlagDefaults, ListingByteForByte) {
  goFlagSet set("connect");
  std::string dir, lang, server, x;
  bool json = false, verify = false, service = false;
  set.String(&server, "server", "", "server host:port");
  set.Bool(&verify, "v", true, "verify");
  set.String(&dir, "state-dir", "C:\\Users\\Zoë\\\"Tamrel\"", "runtime state directory");
  set.Bool(&json, "json", false, "machine-readable JSON output");
  set.String(&x, "x", "", "one letter");
  set.Bool(&service, "service", true, "two\nlines");
  set.String(&lang, "lang", "en", "UI language: en | zh-Hant");

  const std::string want =
      "  -json\n    \tmachine-readable JSON output\n"
      "  -lang string\n    \tUI language: en | zh-Hant (default \"en\")\n"
      "  -server string\n    \tserver host:port\n"
      "  -service\n    \ttwo\n    \tlines (default true)\n"
      "  -state-dir string\n    \truntime state directory (default \"C:\\\\Users\\\\Zoë\\\\\\\"Tamrel\\\"\")\n"
      "  -v\tverify (default true)\n"
      "  -x string\n    \tone letter\n";
  EXPECT_EQ(set.defaults(), want);
  EXPECT_EQ(set.usage(), "Usage of connect:\n" + want);
  EXPECT_EQ(dir, "C:\\Users\\Zoë\\\"Tamrel\"") << "registering sets the default";
  EXPECT_TRUE(verify);

  EXPECT_EQ(goFlagSet("empty").usage(), "Usage of empty:\n");
}

// The defaults listing and the boolean errors quote values this way.
TEST(GoFlagQuote, EscapesAndUnicode) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text ~", "\"plain text ~\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"é中文😀", "\"é中文😀\""},
      {"\xff", "\"\\xff\""},
      {"\xe4\xb8" "a", "\"\\xe4\\xb8a\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace tamrel::winclient
