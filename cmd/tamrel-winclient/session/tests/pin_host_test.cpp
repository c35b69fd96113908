#include "cmd/tamrel-winclient/session/pin_host.h"

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

TEST(PinHost, TakesTheHostOfTheServerAddress) {
  struct Case {
    const char* server;
    const char* host;
  };
  const Case cases[] = {
      {"  203.0.113.5:443 ", "203.0.113.5"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"vpn.example.net", "vpn.example.net"},
      {"vpn.example.net:8443", "vpn.example.net"},
      // Several colons: a bare IPv6 address, not a host and a port.
      {"2001:db8::1", "2001:db8::1"},
      {"a]b:443", "a]b:443"},
      {"[2001:db8::1", ""},
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pinHost(c.server), c.host) << '"' << c.server << '"';
}

}  // namespace
}  // namespace tamrel::winclient
