/*
 * Checks the path from a "host:port" string to a UDP address: splitting, port validation, then
 * either a literal address or a lookup bounded by a context. Lookups are replaced by functions
 * that return fixed answers, fail or hang, so no test depends on real name service. A shared
 * counter shows whether a lookup took place at all.
 */
#include "transport/conn/resolve.h"

#include <chrono>
#include <future>
#include <latch>
#include <memory>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ignores the host and gives the same answer each time. The counter is shared because the function
// is copied when passed around; without an argument, every Answer gets a counter of its own.
LookupFunc Answer(std::vector<base::Addr> addrs, std::shared_ptr<int> calls = std::make_shared<int>()) {
  return [addrs, calls](const std::string&) -> base::Result<std::vector<base::Addr>> {
    ++*calls;
    return addrs;
  };
}

TEST(SplitHostPort, FollowsTheUsualRules) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    // Null for input that must split; otherwise the exact message expected, and host and port are
    // not looked at.
    const char* error;
  } cases[] = {
      {"example.com:443", "example.com", "443", nullptr},
      {"[2001:db8::1]:443", "2001:db8::1", "443", nullptr},
      {":53", "", "53", nullptr},
      {"example.com", nullptr, nullptr, "address example.com: missing port in address"},
      {"2001:db8::1:443", nullptr, nullptr, "address 2001:db8::1:443: too many colons in address"},
      {"[::1]:1:2", nullptr, nullptr, "address [::1]:1:2: too many colons in address"},
      {"[::1", nullptr, nullptr, "address [::1: missing ']' in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"a[b:1", nullptr, nullptr, "address a[b:1: unexpected '[' in address"},
      {"ab]:1", nullptr, nullptr, "address ab]:1: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto r = SplitHostPort(c.in);
    if (c.error) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
  // Joining puts the brackets back around a host that contains colons, since its port could not be
  // told apart without them.
  EXPECT_EQ(JoinHostPort("2001:db8::1", "443"), "[2001:db8::1]:443");
  EXPECT_EQ(JoinHostPort("example.com", "80"), "example.com:80");
}

TEST(ResolveUDPAddr, LiteralsNeedNoLookupAndPortsAreChecked) {
  auto calls = std::make_shared<int>();
  LookupFunc lookup = Answer({base::Addr::V4(10, 9, 9, 9)}, calls);
  auto bg = base::Context::Background();

  auto v4 = ResolveUDPAddrWithContext(bg, "192.0.2.7:443", lookup);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->String(), "192.0.2.7:443");
  auto v6 = ResolveUDPAddrWithContext(bg, "[2001:db8::1]:443", lookup);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->String(), "[2001:db8::1]:443");

  // Covers both sides of the valid range 1 to 65535, a service name, an empty port and a sign. All
  // give the same error value.
  for (const char* bad : {"192.0.2.7:0", "192.0.2.7:65536", "192.0.2.7:https", "192.0.2.7:", "192.0.2.7:-1"}) {
    auto r = ResolveUDPAddrWithContext(bg, bad, lookup);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ErrInvalidUDPPort) << bad;
  }
  auto no_port = ResolveUDPAddrWithContext(bg, "192.0.2.7", lookup);
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().Message(), "address 192.0.2.7: missing port in address");
  // Covers the whole test: neither the literals nor the rejected ports reached the lookup.
  EXPECT_EQ(*calls, 0);
}

TEST(ResolveUDPAddr, NameGivesTheFirstAnswerOnly) {
  auto bg = base::Context::Background();
  // The answers are deliberately out of numeric order, so sorting them before taking the first
  // would give .1 and fail.
  auto r = ResolveUDPAddrWithContext(bg, "peer.test:5353",
                                     Answer({base::Addr::V4(198, 51, 100, 2), base::Addr::V4(198, 51, 100, 1)}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->String(), "198.51.100.2:5353");

  // A lookup that succeeds with no addresses is still a failure for the caller, with an error of
  // its own.
  auto empty = ResolveUDPAddrWithContext(bg, "peer.test:5353", Answer({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ErrNoValidUDPPeer);
  EXPECT_EQ(empty.error().Message(), "no valid resolved UDP peer");

  LookupFunc failing = [](const std::string& host) -> base::Result<std::vector<base::Addr>> {
    return base::Fail(base::Wrap(ErrNoSuchHost, "lookup " + host));
  };
  auto missing = ResolveUDPAddrWithContext(bg, "peer.test:5353", failing);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lookup peer.test: no such host") << "the lookup's failure, unchanged";
}

TEST(ResolveUDPAddr, DoneContextStopsNameLookupsButNotLiterals) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto calls = std::make_shared<int>();
  auto name = ResolveUDPAddrWithContext(ctx, "peer.test:53", Answer({base::Addr::V4(10, 0, 0, 1)}, calls));
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), base::ErrCanceled);
  EXPECT_EQ(*calls, 0);
  // The lookup passed here has no addresses to give, so success proves that the literal was used
  // directly, even with the context cancelled.
  EXPECT_TRUE(ResolveUDPAddrWithContext(ctx, "10.0.0.1:53", Answer({}, calls)));
}

// The system resolver cannot be interrupted: the caller must get its answer
// at the deadline while the lookup itself is still stuck.
TEST(ResolveUDPAddr, StuckLookupIsAbandonedAtTheDeadline) {
  // Both objects are shared with the lookup, which is still running when the resolve call returns
  // and so cannot rely on references to the caller's locals.
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::promise<void>>();
  LookupFunc stuck = [release, finished](const std::string&) -> base::Result<std::vector<base::Addr>> {
    release->wait();
    finished->set_value();
    return std::vector<base::Addr>{base::Addr::V4(10, 0, 0, 1)};
  };
  auto done = finished->get_future();

  // The latch is still closed when the 40 ms run out, so the result can come only from the
  // context.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 40ms);
  auto start = Clock::now();
  auto r = ResolveUDPAddrWithContext(ctx, "stuck.test:53", stuck);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "lookup stuck.test: context deadline exceeded");
  EXPECT_GE(elapsed, 40ms);
  EXPECT_LT(elapsed, 1s);

  // Opens the latch so the abandoned lookup can finish; waiting for its promise shows that it was
  // left running, not killed.
  release->count_down();
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready) << "the abandoned lookup still runs to its end";
}

}  // namespace
}  // namespace tamrel::transport
