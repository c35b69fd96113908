// The member session cookie: how the token is written into the "Cookie"
// header the member and commerce clients send, and how it is read back out
// of the "Set-Cookie" headers of a sign-in reply.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

// The cookie that carries the member session token both ways.
inline constexpr std::string_view memberSessionCookieName = "tamrel_member_session";

// text with every character other than ASCII letters, digits and
// ! ' ( ) * - . _ ~ written as "%XX" per UTF-8 byte (upper-case hex); a byte
// that is not valid UTF-8 is written as U+FFFD.
std::string encodeCookieComponent(std::string_view text);

// The session token in setCookie, the reply's Set-Cookie values joined with
// ", ": the value of the first piece (between commas, before any ";") that
// names the session cookie, percent-decoded where that gives a usable
// token; empty when there is none or that first value is empty.
std::string sessionTokenFromSetCookie(std::string_view setCookie);

}  // namespace tamrel::winclient
