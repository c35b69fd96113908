// Visible text loses addresses, names and ports; raw input in log details
// is quoted so that what was typed shows exactly.
#include <gtest/gtest.h>

#include <string>

#include "cmd/tamrel-winclient/clientcore/quote.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"

namespace tamrel::winclient {
namespace {

TEST(ScrubVisible, AddressesNamesAndPortsBecomeAnEllipsis) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"address 10.1.2.3:443 failed", "address … failed"},
      {"address 10.1.2.3 failed", "address … failed"},
      {"dial tcp node.example.com:443: connection refused", "dial tcp …: connection refused"},
      {"lookup api.tamrel.example: no such host", "lookup …: no such host"},
      {"node-1:8080", "…"},
      {"node_1:65535 then node_2:80", "… then …"},
      // A one-digit port after a bare name is not taken for an address.
      {"node:8", "node:8"},
      {"10.0.0.1, 10.0.0.2 and host.example.org", "…, … and …"},
      {"no address here: boom", "no address here: boom"},
      {"", ""},
      // Word boundaries are ASCII ones: CJK letters next to an address do not
      // hide it, and the letters themselves stay.
      {"地址10.1.2.3:443失败", "地址…失败"},
      {"連線到node.example.com:443逾時", "連線到…逾時"},
      {"節點node-1:8080無回應", "節點…無回應"},
      {"連線租約被拒（10.9.8.7）", "連線租約被拒（…）"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubVisible(c.in), c.want) << c.in;
}

TEST(QuoteText, EscapesWhatWouldHideOrBreakTheLine) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"node:443", R"("node:443")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x7f", R"("\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},                 // a cut-off character
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // an overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // a lone surrogate
      {"節點\u3000地址", R"("節點\u3000地址")"},     // a full-width blank
      {"host\u00a0name\u200b", R"("host\u00a0name\u200b")"},
      {"\ufeffx", R"("\ufeffx")"},
      {"地址 ✓ 😀", "\"地址 ✓ 😀\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace tamrel::winclient
