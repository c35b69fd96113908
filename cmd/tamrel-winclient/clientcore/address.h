// What a user or a file names as a tunnel node ("host:port") or as a
// control-plane base URL, read into one normalised form or refused with an
// issue word; a refused address is never stored or dialled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamrel-winclient/clientcore/url.h"

namespace tamrel::winclient {

// Why an entered address or base URL was refused; empty when accepted.
using AddressIssue = std::string;
inline constexpr std::string_view issueEmpty = "empty";
inline constexpr std::string_view issueInvalidHost = "invalid_host";
inline constexpr std::string_view issueInvalidPort = "invalid_port";
inline constexpr std::string_view issueMissingPort = "missing_port";
// Node addresses only.
inline constexpr std::string_view issueUnexpectedPath = "unexpected_path";
// Base URLs only.
inline constexpr std::string_view issueInvalidScheme = "invalid_scheme";
// Base URLs only: request paths are appended to a base, so a query or a
// fragment in it would swallow them.
inline constexpr std::string_view issueUnexpectedQuery = "unexpected_query";

struct AddressResult {
  std::string Value{};  // normalised form; empty when refused
  std::string Host{};   // without brackets for IPv6; empty when refused
  int Port = 0;       // 1..65535; 0 when refused
  AddressIssue Issue{};
};

// A node address: "host:port" or "[v6]:port", with an http(s) scheme and
// trailing slashes dropped; the port is written in decimal.
AddressResult NormalizeHostPortAddress(std::string_view raw);

// A control-plane base URL: https:// put in front of a bare host, the scheme
// lower-cased, trailing slashes dropped, the path kept as typed.
AddressResult NormalizeHTTPBaseURL(std::string_view raw);

// 1 to 253 bytes of ASCII letters, digits, "-", "." and "_", without "..".
bool isValidHost(std::string_view text);

// The port 1..65535 that text spells in ASCII digits; 0 for anything else.
int parsePort(std::string_view text);

// Whether two URLs share scheme, host (letter case aside) and effective
// port (an explicit 443 equals none on https); an opaque URL, one with
// user information or one without a host shares no origin.
bool sameControlPlaneOrigin(const parsedURL& a, const parsedURL& b);
// The same for URL texts; one that does not parse shares no origin.
bool sameControlPlaneOrigin(std::string_view a, std::string_view b);

// The pieces between commas, trimmed, empty ones dropped, in order.
std::vector<std::string> splitList(std::string_view text);

}  // namespace tamrel::winclient
