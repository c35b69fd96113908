// A small reader of absolute URLs, enough to compare control-plane origins
// and base paths: scheme, opaque form, user information, host, port and the
// escaped path, read the way the usual URL parsers read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::winclient {

struct parsedURL {
  std::string scheme;    // lower case; empty for a relative reference
  bool opaque = false;   // a scheme not followed by "/" ("mailto:x")
  bool hasUserInfo = false;
  std::string host;      // the authority after any user information, port included
  std::string hostname;  // host without the port and without IPv6 brackets
  std::string port;      // the explicit port digits; empty when none
  std::string escapedPath;
};

// None for what no URL parser accepts: a control byte, a bad "%" escape,
// a colon that starts the text, a port that is not digits, a byte that no
// host may hold.
std::optional<parsedURL> parseURL(std::string_view text);

}  // namespace tamrel::winclient
