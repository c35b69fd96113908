#include "cmd/tamrel-winclient/control/member_cookie.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrel::winclient {
namespace {

TEST(EncodeCookieComponent, KeepsTheUnreservedMarksAndEscapesEverythingElsePerUTF8Byte) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
      {"a/b+c=d;e,f g", "a%2Fb%2Bc%3Dd%3Be%2Cf%20g"},
      {"%", "%25"},
      {"\r\n\t\x7f", "%0D%0A%09%7F"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xC3\xA9", "%C3%A9"},                  // é
      {"\xE4\xBC\x9A", "%E4%BC%9A"},           // 会
      {"\xF0\x9F\x94\x91", "%F0%9F%94%91"},    // a four-byte character
      {"\xFF", "%EF%BF%BD"},                   // not UTF-8
      {"\xC3", "%EF%BF%BD"},                   // cut short
      {"\xC0\xAF", "%EF%BF%BD%EF%BF%BD"},      // overlong "/"
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"a\xE4\xBCz", "a%EF%BF%BD%EF%BF%BDz"},  // a broken sequence, then ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeCookieComponent(c.text), c.encoded) << testing::PrintToString(c.text);
  }
}

TEST(SessionTokenFromSetCookie, TakesTheFirstSessionCookieAndDecodesItWhereThatGivesAUsableToken) {
  struct Case {
    std::string name;
    std::string setCookie;
    std::string token;
  } cases[] = {
      {"none at all", "", ""},
      {"only blanks", "  \t ", ""},
      {"another cookie only", "other=abc; Path=/", ""},
      {"a name that only begins the same", "tamrel_member_session_old=abc", ""},
      {"plain", "tamrel_member_session=tok123", "tok123"},
      {"attributes after it", "tamrel_member_session=tok123; Path=/; HttpOnly; Secure; SameSite=Lax", "tok123"},
      {"expiry date with a comma",
       "tamrel_member_session=tok123; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/", "tok123"},
      {"after other cookies", "a=1; Path=/, b=2, tamrel_member_session=tok123; HttpOnly", "tok123"},
      {"blanks around the value", "  tamrel_member_session=  tok123  ; Path=/", "tok123"},
      {"escaped slash decoded", "tamrel_member_session=ab%2Fcd", "ab/cd"},
      {"escaped UTF-8 decoded", "tamrel_member_session=%E4%BC%9A", "\xE4\xBC\x9A"},
      {"plus stays plus", "tamrel_member_session=a+b", "a+b"},
      {"an invalid escape is used undecoded", "tamrel_member_session=ab%zz", "ab%zz"},
      {"a cut escape is used undecoded", "tamrel_member_session=ab%2", "ab%2"},
      {"a decoded LF is used undecoded", "tamrel_member_session=ab%0Acd", "ab%0Acd"},
      {"a decoded CR LF is used undecoded", "tamrel_member_session=ab%0D%0ASet-Cookie:x", "ab%0D%0ASet-Cookie:x"},
      {"a decoded NUL is used undecoded", "tamrel_member_session=ab%00", "ab%00"},
      {"a decoded DEL is used undecoded", "tamrel_member_session=%7F", "%7F"},
      {"quoted value kept with its quotes", "tamrel_member_session=\"tok123\"; Path=/", "\"tok123\""},
      {"first empty value ends the search", "tamrel_member_session=; Max-Age=0, tamrel_member_session=tok123", ""},
      {"a first valued cookie wins", "tamrel_member_session=first, tamrel_member_session=second", "first"},
      {"the name in an attribute does not count", "a=1; tamrel_member_session=tok123", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessionTokenFromSetCookie(c.setCookie), c.token) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::winclient
