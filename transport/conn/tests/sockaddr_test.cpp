/*
 * Checks the conversion between a parsed address with its port and the socket address the system
 * takes, in both directions. Each table row is parsed, converted, examined field by field and
 * converted back, since a round trip alone would miss two mistakes that cancel out. The rows cover
 * plain, mapped and scoped addresses, and one that the wanted family cannot hold.
 */
#include "transport/conn/sockaddr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace tamrel::transport {
namespace {

constexpr int kOwnFamily = 0;  // the one-argument form

// The address inside a socket address, as inet_ntop writes it.
std::string AddressText(const SockAddr& sa) {
  char text[INET6_ADDRSTRLEN] = {};
  // Whatever is not AF_INET is read as IPv6, so the family has to be checked before the call, as
  // the test does.
  const void* bytes = sa.storage.ss_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&sa.storage)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&sa.storage)->sin6_addr);
  return ::inet_ntop(sa.storage.ss_family, bytes, text, sizeof text) ? text : "?";
}

TEST(SockAddr, EachAddressGoesToTheFamilyAskedForAndComesBackAsReported) {
  struct Case {
    const char* address;
    int family;       // the socket's family, or kOwnFamily
    int sa_family;    // what the socket address is; AF_UNSPEC for none
    const char* in;   // the address inside it
    bool scoped;      // with the scope of the loopback interface
    const char* back;  // FromSockAddr of it
  };
  const Case cases[] = {
      {"192.0.2.7:443", kOwnFamily, AF_INET, "192.0.2.7", false, "192.0.2.7:443"},
      {"[2001:db8::1]:443", kOwnFamily, AF_INET6, "2001:db8::1", false, "[2001:db8::1]:443"},
      {"[::ffff:192.0.2.7]:443", kOwnFamily, AF_INET, "192.0.2.7", false, "192.0.2.7:443"},
      {"[fe80::1%lo]:443", kOwnFamily, AF_INET6, "fe80::1", true, "[fe80::1%lo]:443"},
      {"192.0.2.7:53", AF_INET6, AF_INET6, "::ffff:192.0.2.7", false, "192.0.2.7:53"},
      {"[::ffff:192.0.2.7]:53", AF_INET6, AF_INET6, "::ffff:192.0.2.7", false, "192.0.2.7:53"},
      {"[::ffff:192.0.2.7]:53", AF_INET, AF_INET, "192.0.2.7", false, "192.0.2.7:53"},
      {"[2001:db8::1]:53", AF_INET, AF_UNSPEC, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " for family " + std::to_string(c.family));
    auto ap = base::ParseAddrPort(c.address);
    ASSERT_TRUE(ap) << ap.error().Message();
    auto sa = c.family == kOwnFamily ? ToSockAddr(*ap) : ToSockAddr(*ap, c.family);
    if (c.sa_family == AF_UNSPEC) {
      EXPECT_FALSE(sa);
      continue;
    }
    ASSERT_TRUE(sa);
    ASSERT_EQ(sa->storage.ss_family, c.sa_family);
    EXPECT_EQ(sa->len, c.sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    EXPECT_EQ(AddressText(*sa), c.in);
    // The field is in network byte order: 443 is 0x01BB, which a little-endian machine would read
    // as 47873 without ntohs.
    const auto port = c.sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(sa->get())->sin_port
                                             : reinterpret_cast<const sockaddr_in6*>(sa->get())->sin6_port;
    EXPECT_EQ(ntohs(port), ap->Port());
    if (c.sa_family == AF_INET6) {
      // The system numbers its interfaces, so the index is looked up; an address without a zone
      // must leave 0 here.
      EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(sa->get())->sin6_scope_id,
                c.scoped ? ::if_nametoindex("lo") : 0u);
    }
    EXPECT_EQ(FromSockAddr(sa->get(), sa->len).String(), c.back);
  }
  EXPECT_FALSE(ToSockAddr(base::AddrPort()));
}

}  // namespace
}  // namespace tamrel::transport
