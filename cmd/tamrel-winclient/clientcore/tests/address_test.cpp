#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/address.h"

namespace tamrel::winclient {
namespace {

struct AddressCase {
  std::string name;
  std::string raw;
  AddressResult want;
};

void ExpectResult(const AddressResult& got, const AddressCase& c) {
  EXPECT_EQ(got.Value, c.want.Value) << c.name << ": " << c.raw;
  EXPECT_EQ(got.Host, c.want.Host) << c.name << ": " << c.raw;
  EXPECT_EQ(got.Port, c.want.Port) << c.name << ": " << c.raw;
  EXPECT_EQ(got.Issue, c.want.Issue) << c.name << ": " << c.raw;
}

AddressResult Issue(std::string_view issue) { return AddressResult{.Issue = std::string(issue)}; }

TEST(NormalizeHostPortAddress, AcceptsAndRefusesEveryForm) {
  const AddressCase cases[] = {
      {"plain", "1.2.3.4:443", {"1.2.3.4:443", "1.2.3.4", 443, ""}},
      {"full-width colon, blanks, leading zero", "  1.2.3.4\uFF1A0443 \t", {"1.2.3.4:443", "1.2.3.4", 443, ""}},
      {"Unicode blanks trimmed", "\u3000node.example:80\u00a0", {"node.example:80", "node.example", 80, ""}},
      {"https scheme and trailing slash", "https://1.2.3.4:443/", {"1.2.3.4:443", "1.2.3.4", 443, ""}},
      {"upper-case scheme", "HTTPS://10.0.0.1:8443", {"10.0.0.1:8443", "10.0.0.1", 8443, ""}},
      {"scheme with one slash", "https:/10.0.0.1:1", {"10.0.0.1:1", "10.0.0.1", 1, ""}},
      {"scheme without colon", "http//10.0.0.1:65535", {"10.0.0.1:65535", "10.0.0.1", 65535, ""}},
      {"scheme without slash is not a scheme", "http:10.0.0.1", Issue(issueInvalidPort)},
      {"every trailing slash dropped", "edge.example:443///", {"edge.example:443", "edge.example", 443, ""}},
      {"host case kept", "Edge.Example:443", {"Edge.Example:443", "Edge.Example", 443, ""}},
      {"underscore in host", "a_b:7", {"a_b:7", "a_b", 7, ""}},
      {"no port", "1.2.3.4", Issue(issueMissingPort)},
      {"colon and nothing", "1.2.3.4:", Issue(issueMissingPort)},
      {"port 0", "1.2.3.4:0", Issue(issueInvalidPort)},
      {"port 65536", "1.2.3.4:65536", Issue(issueInvalidPort)},
      {"port with letters", "1.2.3.4:44a", Issue(issueInvalidPort)},
      {"port with sign", "1.2.3.4:+44", Issue(issueInvalidPort)},
      {"port far beyond int", "1.2.3.4:99999999999999999999", Issue(issueInvalidPort)},
      {"blank inside host", "bad host:80", Issue(issueInvalidHost)},
      {"no-break space inside host", "bad\u00a0host:80", Issue(issueInvalidHost)},
      {"path", "h/p:80", Issue(issueUnexpectedPath)},
      {"scheme and path", "https://h:80/api", Issue(issueUnexpectedPath)},
      {"double dot", "a..b:80", Issue(issueInvalidHost)},
      {"empty host", ":80", Issue(issueInvalidHost)},
      {"254-byte host", std::string(254, 'a') + ":80", Issue(issueInvalidHost)},
      {"253-byte host", std::string(253, 'a') + ":80",
       {std::string(253, 'a') + ":80", std::string(253, 'a'), 80, ""}},
      {"bracketed IPv6", "[2001:db8::1]:8443", {"[2001:db8::1]:8443", "2001:db8::1", 8443, ""}},
      {"bracketed IPv6 with zone", "[fe80::1%25]:53", {"[fe80::1%25]:53", "fe80::1%25", 53, ""}},
      {"bracketed without port", "[2001:db8::1]", Issue(issueMissingPort)},
      {"bracketed colon and nothing", "[2001:db8::1]:", Issue(issueMissingPort)},
      {"bracketed bad port", "[::1]:70000", Issue(issueInvalidPort)},
      {"bracketed junk after", "[::1]x80", Issue(issueInvalidHost)},
      {"bracketed empty", "[]:80", Issue(issueInvalidHost)},
      {"bracketed unclosed", "[::1:80", Issue(issueInvalidHost)},
      {"bracketed name", "[example]:80", Issue(issueInvalidHost)},
      {"unbracketed IPv6", "2001:db8::1:443", Issue(issueInvalidHost)},
      {"empty", "", Issue(issueEmpty)},
      {"only blanks", " \t ", Issue(issueEmpty)},
      {"only a scheme", "https://", Issue(issueEmpty)},
      {"only slashes", "///", Issue(issueEmpty)},
  };
  for (const AddressCase& c : cases) ExpectResult(NormalizeHostPortAddress(c.raw), c);
}

TEST(NormalizeHTTPBaseURL, AcceptsAndRefusesEveryForm) {
  const AddressCase cases[] = {
      {"bare host", "api.example.com", {"https://api.example.com", "api.example.com", 443, ""}},
      {"upper-case scheme, leading zero kept, trailing slash",
       "HTTP://10.0.0.1:08080/api/",
       {"http://10.0.0.1:08080/api", "10.0.0.1", 8080, ""}},
      {"http default port", "http://h", {"http://h", "h", 80, ""}},
      {"host and port without scheme", "10.0.0.1:8443", {"https://10.0.0.1:8443", "10.0.0.1", 8443, ""}},
      {"full-width colon and blanks", " https\uFF1A//h\uFF1A9000 ", {"https://h:9000", "h", 9000, ""}},
      {"scheme with one slash", "https:/h", {"https://h", "h", 443, ""}},
      {"scheme without colon", "http//h/p", {"http://h/p", "h", 80, ""}},
      {"path kept as typed", "https://H.example/A/b%20c", {"https://H.example/A/b%20c", "H.example", 443, ""}},
      {"every trailing slash dropped", "https://h/api///", {"https://h/api", "h", 443, ""}},
      {"bracketed default port written", "https://[::1]", {"https://[::1]:443", "::1", 443, ""}},
      {"bracketed http default port", "http://[::1]/x", {"http://[::1]:80/x", "::1", 80, ""}},
      {"bracketed port in decimal", "https://[::1]:0443", {"https://[::1]:443", "::1", 443, ""}},
      {"ftp scheme", "ftp://h", Issue(issueInvalidScheme)},
      {"other scheme word", "httpx://h", Issue(issueInvalidScheme)},
      {"colon and no port", "https://h:", Issue(issueInvalidPort)},
      {"letters for port", "https://h:abc", Issue(issueInvalidPort)},
      {"port 0", "https://h:0", Issue(issueInvalidPort)},
      {"port 65536", "h:65536", Issue(issueInvalidPort)},
      {"bracketed bad port", "https://[::1]:x", Issue(issueInvalidPort)},
      {"bracketed junk after", "https://[::1]x", Issue(issueInvalidHost)},
      {"bracketed unclosed", "https://[::1", Issue(issueInvalidHost)},
      {"bracketed empty", "https://[]", Issue(issueInvalidHost)},
      {"blank in host", "https://a b", Issue(issueInvalidHost)},
      {"blank in path", "https://h/a b", Issue(issueInvalidHost)},
      {"punctuation in host", "https://h!x", Issue(issueInvalidHost)},
      {"no host", "https://", Issue(issueInvalidHost)},
      {"no host before path", "https:///api", Issue(issueInvalidHost)},
      {"user information", "https://user@h", Issue(issueInvalidHost)},
      {"unbracketed IPv6", "https://2001:db8::1", Issue(issueInvalidHost)},
      {"query", "https://h/api?x=1", Issue(issueUnexpectedQuery)},
      {"query right after host", "https://h?x", Issue(issueUnexpectedQuery)},
      {"fragment", "https://h/api#top", Issue(issueUnexpectedQuery)},
      {"empty query", "https://h/?", Issue(issueUnexpectedQuery)},
      {"empty", "", Issue(issueEmpty)},
      {"only blanks", "\u3000 ", Issue(issueEmpty)},
  };
  for (const AddressCase& c : cases) ExpectResult(NormalizeHTTPBaseURL(c.raw), c);
}

TEST(IsValidHostAndParsePort, BoundsAndCharacters) {
  EXPECT_TRUE(isValidHost(std::string(253, 'x')));
  EXPECT_FALSE(isValidHost(std::string(254, 'x')));
  EXPECT_FALSE(isValidHost(""));
  EXPECT_FALSE(isValidHost("a..b"));
  EXPECT_FALSE(isValidHost("caf\u00e9"));
  EXPECT_TRUE(isValidHost("-_.9Az"));

  EXPECT_EQ(parsePort("1"), 1);
  EXPECT_EQ(parsePort("65535"), 65535);
  EXPECT_EQ(parsePort("00080"), 80);
  for (const char* refused : {"", "0", "65536", "-1", " 80", "8 0", "4294967377"}) {
    EXPECT_EQ(parsePort(refused), 0) << refused;
  }
}

TEST(SameControlPlaneOrigin, SchemeHostAndEffectivePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://api.example/x", "https://API.Example/y?z", true},
      {"https://h", "https://h:443", true},
      {"http://h", "http://h:80/", true},
      {"https://h", "https://h:8443", false},
      {"https://h:0443", "https://h:443", false},
      {"http://h", "https://h", false},
      {"https://h", "https://g", false},
      {"https://[::1]:443/a", "https://[::1]/b", true},
      {"https://[::1]", "https://[::2]", false},
      {"https://u@h", "https://h", false},
      {"https://h", "https://:p@h", false},
      {"mailto:h", "mailto:h", false},
      {"https:///path", "https:///path", false},
      {"", "", false},
      {"https://h:x", "https://h", false},
      {"https://h/%zz", "https://h", false},
      {"HTTPS://h", "https://h", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameControlPlaneOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(sameControlPlaneOrigin(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(SplitList, TrimsAndDropsEmptyPieces) {
  EXPECT_EQ(splitList("a, ,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitList(" 1.1.1.1 ,\u3000 8.8.8.8"), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(splitList("b,a,b"), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(splitList("").empty());
  EXPECT_TRUE(splitList(" , ,").empty());
}

}  // namespace
}  // namespace tamrel::winclient
