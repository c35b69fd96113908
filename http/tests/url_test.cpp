/*
 * Checks the URL and query functions of http/url.h with tables of inputs and expected results.
 * Absolute URLs are parsed, compared field by field, written out and parsed again, and a second
 * table holds texts that must be refused. References are joined to a base, and queries are
 * encoded, decoded and sent through both directions. No network is used.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace tamrel::http {
namespace {

struct ParseCase {
  const char* text;
  // Filled by position in URL's field order (scheme, host, port, path, rawQuery, fragment), so
  // reordering those fields would shift the expected values.
  URL want;
};

class ParseURLGood : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseURLGood, TakesApartAndPutsBack) {
  const auto& c = GetParam();
  auto url = ParseURL(c.text);
  ASSERT_TRUE(url) << c.text << ": " << url.error().Message();
  EXPECT_EQ(url->scheme, c.want.scheme);
  EXPECT_EQ(url->host, c.want.host);
  EXPECT_EQ(url->port, c.want.port);
  EXPECT_EQ(url->path, c.want.path);
  EXPECT_EQ(url->rawQuery, c.want.rawQuery);
  EXPECT_EQ(url->fragment, c.want.fragment);
  auto again = ParseURL(url->String());
  ASSERT_TRUE(again) << url->String();
  EXPECT_EQ(again->String(), url->String());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseURLGood,
    testing::Values(ParseCase{"https://api.example.test/v1/x?a=1&b=2#frag",
                              {"https", "api.example.test", "", "/v1/x", "a=1&b=2", "frag"}},
                    ParseCase{"HTTP://127.0.0.1:8080", {"http", "127.0.0.1", "8080", "", "", ""}},
                    ParseCase{"http://[::1]:443/p%20q", {"http", "::1", "443", "/p%20q", "", ""}},
                    ParseCase{"https://h?only=query", {"https", "h", "", "", "only=query", ""}},
                    ParseCase{"https://h/a/../b/", {"https", "h", "", "/a/../b/", "", ""}}));

TEST(ParseURL, RefusesWhatIsNotAnAbsoluteHTTPURL) {
  for (const char* text : {"", "/relative", "example.test/x", "ftp://h/", "file:///etc/passwd", "http://",
                           "http:///path", "http://h:99999/", "http://h:8x/", "http://user:pw@h/", "http://[::1/",
                           "http://h/a b", "http://h/\r\nX: y", "http://h/%zz", "http://h/%4", "http://h\x7f/"}) {
    auto url = ParseURL(text);
    // ASSERT, since the next line reads error(), which needs a failed result; the first text that
    // parses ends the whole test.
    ASSERT_FALSE(url) << text;
    EXPECT_TRUE(url.error().Message().starts_with("tamrel/http: invalid URL")) << url.error().Message();
  }
}

// Builds the URL by hand, so ParseURL plays no part: the colons in the host alone must bring the
// brackets back.
TEST(ParseURL, StringBracketsIPv6) {
  URL url{.scheme = "https", .host = "fe80::1", .port = "8443", .path = "/x", .rawQuery = "", .fragment = ""};
  EXPECT_EQ(url.String(), "https://[fe80::1]:8443/x");
}

TEST(ResolveReference, MakesLocationsAbsolute) {
  struct Case {
    const char* base;
    const char* reference;
    const char* want;
  };
  // "c" replaces the last segment "b" and drops the base's query, while "?q" keeps the path.
  // "//other/p" takes only the scheme from the base, so port 1 goes too.
  for (const auto& c : {Case{"http://h:1/a/b?x=1", "c", "http://h:1/a/c"},
                        Case{"http://h:1/a/b", "/c?d=e", "http://h:1/c?d=e"},
                        Case{"http://h:1/a/b", "?q", "http://h:1/a/b?q"},
                        Case{"http://h:1/a/b", "//other/p", "http://other/p"},
                        Case{"https://h/a/b", "http://elsewhere:9/x", "http://elsewhere:9/x"}}) {
    auto joined = ResolveReference(c.base, c.reference);
    ASSERT_TRUE(joined) << c.reference << ": " << joined.error().Message();
    EXPECT_EQ(*joined, c.want) << c.base << " + " << c.reference;
  }
  EXPECT_FALSE(ResolveReference("http://h/", "gopher://h/"));
}

// Only keys are sorted: "x y" stays ahead of "1&2=3" under "a b". Bytes outside the unreserved set
// become uppercase escapes, one for each byte of a UTF-8 character.
TEST(Query, EncodesSortedInFormEncoding) {
  QueryValues values{{"current_version", {"2026123100001"}},
                     {"platform", {"windows"}},
                     {"a b", {"x y", "1&2=3"}},
                     {"keep", {"-_.~", "\xe4\xbd\xa0/?"}}};
  EXPECT_EQ(EncodeQuery(values),
            "a+b=x+y&a+b=1%262%3D3&current_version=2026123100001&keep=-_.~&keep=%E4%BD%A0%2F%3F&platform=windows");
  EXPECT_EQ(EncodeQuery({}), "");
}

// The empty third value is written as "a+b=" and must come back as an empty string, not vanish.
TEST(Query, ParsesWhatEncodeWrites) {
  QueryValues values{{"a b", {"x y", "1&2=3", ""}}, {"k", {"\xe4\xbd\xa0"}}};
  auto parsed = ParseQuery(EncodeQuery(values));
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(*parsed, values);
}

TEST(Query, ParsesLooseForms) {
  auto parsed = ParseQuery("a=1&&b&a=2&c=%41%2b+&=empty");
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(*parsed, (QueryValues{{"a", {"1", "2"}}, {"b", {""}}, {"c", {"A+ "}}, {"", {"empty"}}}));
}

TEST(Query, RefusesBadEscapes) {
  for (const char* raw : {"a=%", "a=%4", "a=%zz", "%g0=1"}) EXPECT_FALSE(ParseQuery(raw)) << raw;
}

}  // namespace
}  // namespace tamrel::http
