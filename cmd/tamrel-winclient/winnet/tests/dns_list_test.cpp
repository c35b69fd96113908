#include "cmd/tamrel-winclient/winnet/dns_list.h"

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

struct DNSListCase {
  std::string raw;
  std::vector<std::string> servers;  // expected when valid
  bool valid;
};

TEST(WinIPv4DNSList, ReadsEverySeparatorAndRefusesWhatIsNoIPv4Server) {
  const DNSListCase cases[] = {
      {"", {}, true},
      {" ,; \t\r\n", {}, true},
      {"1.1.1.1", {"1.1.1.1"}, true},
      {"1.1.1.1, 8.8.8.8", {"1.1.1.1", "8.8.8.8"}, true},
      {"1.1.1.1;8.8.8.8\t9.9.9.9\r\n8.8.4.4", {"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4"}, true},
      {",,10.0.0.1,,", {"10.0.0.1"}, true},
      {"0.0.0.0", {}, false},
      {"1.1.1.1,0.0.0.0", {}, false},
      {"2001:db8::1", {}, false},
      {"::ffff:1.1.1.1", {}, false},
      {"1.1.1", {}, false},
      {"1.1.1.1.1", {}, false},
      {"1.1.1.256", {}, false},
      {"dns.example", {}, false},
      {"1.1.1.1:53", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto servers = winIPv4DNSList(c.raw);
    if (c.valid) {
      ASSERT_TRUE(servers.has_value()) << servers.error().Message();
      EXPECT_EQ(*servers, c.servers);
    } else {
      ASSERT_FALSE(servers.has_value());
      EXPECT_EQ(servers.error(), errInvalidDNSPreimage);
      EXPECT_EQ(servers.error().Message(), "invalid IPv4 DNS preimage");
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
