#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {
namespace {

struct failClassCase {
  bool timedOut;
  std::string errorOutput;
  std::string want;
};

TEST(PSFailClassTest, FirstMatchingRowOfTheLowerCasedOutput) {
  const failClassCase cases[] = {
      {false, "No MSFT_NetRoute objects found with property 'DestinationPrefix' equal to '10.0.0.0/8'", "no-match"},
      {false, "NO MSFT_NETROUTE OBJECTS FOUND", "no-match"},
      {false, "Access is denied.", "access-denied"},
      {false, "", "ps-exit-error"},
      {false, "something else went wrong", "ps-exit-error"},
      // "no default" is looked for before "not found".
      {false, "no default route: gateway not found", "no-default-route"},
      {false, "interface not found", "target-missing"},
      {false, "Cannot find path 'HKLM:\\...' because it does not exist.", "target-missing"},
      {false, "route ownership conflict at 10.0.0.0/8", "ownership-conflict"},
      {false, "Ambiguous default route", "ambiguous-default"},
      {false, "unresolved gateway 192.168.1.1", "unresolved-gateway"},
      {false, "incomplete physical network identity", "incomplete-identity"},
      {false, "route residue after delete", "route-residue"},
      {false, "DNS adapter disappeared", "dns-adapter-gone"},
      {false, "adapter ownership changed", "adapter-ownership-changed"},
      {false, "legacy/unknown adapter ownership; recovery state retained", "legacy-unknown"},
      {false, "adapter identity unavailable", "adapter-identity"},
      {false, "adapter-missing", "adapter-missing"},
      {false, "adapter-mismatch", "adapter-mismatch"},
      {false, "No matching MSFT_NetIPInterface objects", "no-match"},
      {false, "2 objects found", "no-match"},
      // A run killed by its budget is a time-out whatever it printed.
      {true, "Access is denied.", "ps-timeout"},
      {true, "", "ps-timeout"},
  };
  for (const failClassCase& c : cases) {
    EXPECT_EQ(psFailClass(c.timedOut, c.errorOutput), c.want) << c.errorOutput << " timedOut=" << c.timedOut;
  }
}

TEST(ScrubHintLineTest, ReplacesAddressNumberAndGUIDLikeWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"route to 10.0.0.0/8 failed", "route to * failed"},
      {"connect 203.0.113.5:443 refused", "connect * refused"},
      {"interface 31 down", "interface * down"},
      {"adapter {8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162} gone", "adapter * gone"},
      {"on fe80::1 link", "on * link"},
      // One dash with a digit, or separators without digits, stay.
      {"Tamrel-TUN1 is v-lan ... up", "Tamrel-TUN1 is v-lan ... up"},
      {"  blanks\tand\r\n runs  ", "blanks and runs"},
      {"", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(scrubHintLine(line), want) << line;
}

TEST(PSStderrHintTest, FirstLineScrubbedAndAConversionFailureKeepsItsSecondLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"New-NetRoute : Access is denied. 10.0.0.1:53\r\nAt line:1 char:5\r\n", "New-NetRoute : Access is denied. *"},
      {"Cannot convert value \"x1.5\" to type \"System.Int32\".\r\nError: \"Input string was not in a correct "
       "format.\"\r\nthird line",
       "Cannot convert value * to type * || Error: \"Input string was not in a correct format.\""},
      // Without a second line nothing is joined.
      {"Cannot convert value \"x\" to type \"System.Int32\".", "Cannot convert value \"x\" to type *"},
      // A second line only counts after a conversion failure.
      {"failed at step 2\nsecond 10.1.1.1", "failed at step *"},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(psStderrHint(output), want) << output;
}

bool wellFormedUTF8(std::string_view text) {
  while (!text.empty()) {
    auto ch = base::DecodeUTF8(text);
    if (!ch) return false;
    text.remove_prefix(ch->length);
  }
  return true;
}

TEST(PSStderrHintTest, LongHintIsCutAtACharacterBoundary) {
  const std::string ascii(300, 'a');
  EXPECT_EQ(psStderrHint(ascii), std::string(psHintMaxBytes, 'a'));

  // 239 ASCII bytes and then three-byte characters: byte 240 falls inside
  // the first of them, which is left out whole.
  const std::string cjk = std::string(239, 'a') + "路由失败路由失败";
  std::string hint = psStderrHint(cjk);
  EXPECT_EQ(hint, std::string(239, 'a'));
  EXPECT_TRUE(wellFormedUTF8(hint));

  // Only three-byte characters: 240 is a multiple of three, so 80 fit.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "网";
  hint = psStderrHint(wide);
  EXPECT_EQ(hint.size(), 240u);
  EXPECT_TRUE(wellFormedUTF8(hint));

  // A four-byte character straddling the limit.
  hint = psStderrHint(std::string(238, 'a') + "\U0001F600tail");
  EXPECT_EQ(hint, std::string(238, 'a'));
}

}  // namespace
}  // namespace tamrel::winclient
