/*
 * Drives UDPUpstream over real loopback sockets inside a private network namespace, against a
 * DNSTestServer on port 53. The server's handler gets each query with its sender and returns the
 * datagrams to send, so a test scripts silence, strays or reordering there, then checks what
 * Exchange returned and what the server recorded. Options replace the resolver or the socket where
 * a test needs failures of its own. Two table tests call the answer matcher and the read-error
 * classifier directly, without a socket. The last test goes through DNSResolver to check the move
 * from one server to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "platform/testsupport/privileged.h"
#include "splitrule/controller.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/tests/dns_netns.h"
#include "splitrule/tests/dns_test_server.h"
#include "splitrule/udp_upstream.h"
#include "transport/conn/errors.h"

namespace tamrel::splitrule {
namespace {

using namespace std::chrono_literals;
using testnet::AnswerA;
using testnet::DNSTestServer;
using testnet::Reply;
using testwire::Bytes;
using testwire::IP;
using testwire::Query;

base::AddrPort At(std::string_view ip, std::uint16_t port = 53) { return base::AddrPort(IP(ip), port); }

// Runs the braced block inside a private network namespace, or skips.
#define NETNS_TEST(...) \
  if (auto why = testnet::InPrivateNetns([&] __VA_ARGS__)) TAMREL_SKIP_PRIVILEGED(*why)

// A failure is recorded with EXPECT and gives null, so the test goes on running: callers must
// ASSERT the pointer before they use it.
std::unique_ptr<UDPUpstream> NewUpstream(UDPUpstreamOptions options = {}) {
  auto up = NewUDPUpstreamWithOptions(std::move(options));
  EXPECT_TRUE(up) << up.error().Message();
  return up ? std::move(*up) : nullptr;
}

// Both callers use ID 0, so the upstream has to put different IDs on the wire, match each answer
// to its own caller and restore 0 in what it returns. Both queries must also leave from the one
// shared socket, whose port LocalPort reports.
TEST(UDPUpstream, ConcurrentQueriesWithTheSameIDLeaveUnderTwoIDs) {
  NETNS_TEST({
    // Answers only once both queries are in, the second first.
    std::mutex mu;
    std::vector<std::pair<Bytes, base::AddrPort>> held;
    DNSTestServer server(At("127.0.0.2"), [&](const Bytes& q, const base::AddrPort& from) {
      std::lock_guard lock(mu);
      held.emplace_back(q, from);
      // With no reply to the first query, neither exchange can finish until both are in flight. If
      // the upstream ran them one after the other, the first would time out.
      if (held.size() < 2) return std::vector<Reply>{};
      std::vector<Reply> out;
      // Newest first, so an upstream that paired answers with callers by order of arrival would
      // swap the two.
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        const bool first = parseDNSQuery(it->first)->name == "one.test";
        out.push_back({AnswerA(it->first, {10, 0, 0, static_cast<std::uint8_t>(first ? 1 : 2)}), it->second});
      }
      return out;
    });
    ASSERT_TRUE(server.ok());
    auto up = NewUpstream();
    ASSERT_TRUE(up);
    auto ask = [&](const char* name) { return up->Exchange("127.0.0.2", Query(0, name), 2s); };
    auto one = std::async(std::launch::async, ask, "one.test");
    auto two = std::async(std::launch::async, ask, "two.test");
    auto r1 = one.get(), r2 = two.get();
    ASSERT_TRUE(r1) << r1.error().Message();
    ASSERT_TRUE(r2) << r2.error().Message();
    for (const auto* r : {&*r1, &*r2}) EXPECT_EQ(base::Uint16(r->data()), 0);
    EXPECT_EQ(parseDNSMessage(*r1)->answers.at(0).ip, IP("10.0.0.1"));
    EXPECT_EQ(parseDNSMessage(*r2)->answers.at(0).ip, IP("10.0.0.2"));
    auto queries = server.Queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_NE(base::Uint16(queries[0].data()), base::Uint16(queries[1].data()));
    for (const auto& from : server.Senders()) EXPECT_EQ(from.Port(), up->LocalPort());
  });
}

TEST(UDPUpstream, StrayAnswersAreIgnored) {
  for (bool then_the_real_one : {false, true}) {
    SCOPED_TRACE(then_the_real_one ? "strays, then the answer" : "strays only");
    NETNS_TEST({
      DNSTestServer server(At("127.0.0.2"), [&](const Bytes& q, const base::AddrPort& from) {
        // The offset just past the question, which the answer repeats at the same place. For
        // Name.Test the name fills bytes 12 to 22, the type 23 and 24, the class 25 and 26, so end
        // is 27: end - 3 is the low byte of the type and end - 1 that of the class.
        const auto end = static_cast<std::ptrdiff_t>(parseDNSQuery(q)->end);
        Bytes wrong_id = AnswerA(q, {6, 6, 6, 6});
        // Flips the lowest bit of the ID, so it differs from the ID on the wire by one.
        wrong_id[1] ^= 1;
        Bytes wrong_type = AnswerA(q, {6, 6, 6, 6});
        wrong_type[end - 3] = dnsTypeAAAA;
        Bytes wrong_class = AnswerA(q, {6, 6, 6, 6});
        wrong_class[end - 1] = 3;
        // Takes the ID the upstream really sent, which leaves the name as the one thing that does
        // not match.
        Bytes other_name_query = Query(base::Uint16(q.data()), "other.test");
        // Each entry breaks a single condition: the sender's port, the ID, the name, the type, the
        // class and, with 11 bytes, the 12-byte minimum of a DNS header.
        std::vector<Reply> out = {
            {AnswerA(q, {6, 6, 6, 6}), from, /*fromOtherPort=*/true},
            {wrong_id, from},
            {AnswerA(other_name_query, {6, 6, 6, 6}), from},
            {wrong_type, from},
            {wrong_class, from},
            {Bytes(q.begin(), q.begin() + 11), from},
        };
        // Goes last, so it is accepted only if none of the strays before it ended the exchange.
        if (then_the_real_one) out.push_back({AnswerA(q, {1, 2, 3, 4}), from});
        return out;
      });
      ASSERT_TRUE(server.ok());
      auto up = NewUpstream();
      ASSERT_TRUE(up);
      const auto start = std::chrono::steady_clock::now();
      auto r = up->Exchange("127.0.0.2", Query(0x4242, "Name.Test"), 300ms);
      if (then_the_real_one) {
        ASSERT_TRUE(r) << r.error().Message();
        // The caller's own ID must be back, whatever ID the query had on the wire.
        EXPECT_EQ(base::Uint16(r->data()), 0x4242);
        EXPECT_EQ(parseDNSMessage(*r)->answers.at(0).ip, IP("1.2.3.4"));
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ErrDNSServerNoAnswer);
        EXPECT_EQ(r.error().Message(), "dns upstream no answer");
        // The exchange has to use its whole timeout; an earlier return would mean that a stray had
        // ended it.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
      }
    });
  }
}

// The sender's port must differ from LocalPort, which shows that the query did not leave through
// the shared socket.
TEST(UDPUpstream, IPv6ServerGetsASocketOfItsOwn) {
  NETNS_TEST({
    DNSTestServer server(At("::1"), [](const Bytes& q, const base::AddrPort& from) {
      return std::vector<Reply>{{AnswerA(q, {7, 7, 7, 7}), from}};
    });
    if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback in the namespace";
    auto up = NewUpstream();
    ASSERT_TRUE(up);
    auto r = up->Exchange("::1", Query(9, "v6.test"), 2s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(base::Uint16(r->data()), 9);
    ASSERT_EQ(server.Senders().size(), 1u);
    EXPECT_NE(server.Senders()[0].Port(), up->LocalPort());
    EXPECT_EQ(base::Uint16(server.Queries()[0].data()), 9);  // sent unchanged
  });
}

// The probe takes a free port from the kernel and goes out of scope, so nothing listens there any
// more. The query then meets a refusal, which has to end the exchange well before its 2s timeout
// and must not close the shared socket.
TEST(UDPUpstream, RefusalOnAnIPv6ServersOwnSocketEndsTheExchangeAtOnce) {
  NETNS_TEST({
    base::AddrPort nobody;
    {
      auto probe = transport::ListenUDP(At("::1", 0));
      if (!probe) GTEST_SKIP() << "no IPv6 loopback in the namespace";
      nobody = (*probe)->LocalAddr();
    }
    auto up = NewUpstream();
    ASSERT_TRUE(up);
    const auto start = std::chrono::steady_clock::now();
    auto r = up->Exchange(nobody.String(), Query(4, "x.test"), 2s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrDNSServerNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_NE(up->LocalPort(), 0) << "the shared socket stays open";
  });
}

// The replaced resolver records the text it is given and fails, so no query is sent. The recorded
// texts show the rule: a server without a port gets :53, a bare IPv6 address gets brackets first,
// and a text that already names a port stays as it is.
TEST(UDPUpstream, ServerTextsAndUnreadableQueries) {
  NETNS_TEST({
    std::mutex mu;
    std::vector<std::string> asked;
    UDPUpstreamOptions options;
    options.ResolveUDP = [&](std::string_view address, std::chrono::nanoseconds) -> base::Result<base::AddrPort> {
      std::lock_guard lock(mu);
      asked.emplace_back(address);
      return base::Fail(transport::ErrNoSuchHost);
    };
    auto up = NewUpstream(options);
    ASSERT_TRUE(up);
    for (const char* s : {"10.0.0.53", "fd00::53", "::ffff:10.0.0.53", "dns.test", "dns.test:5353", "[fd00::53]:54"}) {
      auto r = up->Exchange(s, Query(1, "x.test"), 1s);
      ASSERT_FALSE(r);
      // The resolver's error must come through as it is, not turned into ErrDNSServerNoAnswer.
      EXPECT_EQ(r.error(), transport::ErrNoSuchHost);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"10.0.0.53:53", "[fd00::53]:53", "[::ffff:10.0.0.53]:53",
                                               "dns.test:53", "dns.test:5353", "[fd00::53]:54"}));
    // A response is no query: refused before anything is resolved.
    auto r = up->Exchange("10.0.0.53", AnswerA(Query(1, "x.test"), {1, 1, 1, 1}), 1s);
    EXPECT_EQ(r.error(), ErrDNSServerNoAnswer);
    EXPECT_EQ(asked.size(), 6u);
  });
}

// The test closes only after the server has seen the query, so the exchange is certainly under
// way. Its own timeout is 10s, so a return within 1s must come from Close. After that a second
// Close gives no error, LocalPort is 0 and a new Exchange fails with ErrClosed.
TEST(UDPUpstream, CloseEndsWaitersAndIsIdempotent) {
  NETNS_TEST({
    DNSTestServer silent(At("127.0.0.2"), [](const Bytes&, const base::AddrPort&) { return std::vector<Reply>{}; });
    ASSERT_TRUE(silent.ok());
    auto up = NewUpstream();
    ASSERT_TRUE(up);
    EXPECT_NE(up->LocalPort(), 0);
    auto waiting = std::async(std::launch::async, [&] { return up->Exchange("127.0.0.2", Query(5, "x.test"), 10s); });
    while (silent.Queries().empty()) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(up->Close());
    auto r = waiting.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), transport::ErrClosed));
    EXPECT_FALSE(up->Close());
    EXPECT_EQ(up->LocalPort(), 0);
    auto after = up->Exchange("127.0.0.2", Query(5, "x.test"), 1s);
    ASSERT_FALSE(after);
    EXPECT_TRUE(base::Is(after.error(), transport::ErrClosed));
  });
}

// A socket whose first reads fail the way an unreachable server's ICMP
// errors make them fail, then behaves normally.
class FlakyConn final : public transport::PacketConn {
 public:
  FlakyConn(std::unique_ptr<transport::PacketConn> inner, std::vector<int> errnos)
      : inner_(std::move(inner)), errnos_(std::move(errnos)) {}
  base::Result<transport::PacketRead> ReadFrom(transport::MutableBytes b) override {
    // A scripted failure does not touch the inner socket, so a datagram that has already arrived
    // stays queued for a later read. next_ only moves forward, one error per read, and once the
    // list is used up all reads reach the real socket.
    if (next_ < errnos_.size()) return base::Fail(transport::ErrnoError(errnos_[next_++], "recvfrom"));
    return inner_->ReadFrom(b);
  }
  // Writes, like deadlines and Close, go straight to the real socket: queries still leave while
  // reads are failing.
  base::Result<std::size_t> WriteTo(transport::ConstBytes p, const base::AddrPort& to) override {
    return inner_->WriteTo(p, to);
  }
  base::Error SetReadDeadline(base::SteadyTime d) override { return inner_->SetReadDeadline(d); }
  base::Error SetWriteDeadline(base::SteadyTime d) override { return inner_->SetWriteDeadline(d); }
  base::Error Close() override { return inner_->Close(); }
  base::AddrPort LocalAddr() const override { return inner_->LocalAddr(); }

 private:
  std::unique_ptr<transport::PacketConn> inner_;
  std::vector<int> errnos_;
  std::atomic<std::size_t> next_ = 0;
};

// The first list holds errors the shared reader must survive, after which an exchange works as
// usual. EBADF must instead shut the upstream down, seen as ErrClosed and a LocalPort of 0.
TEST(UDPUpstream, ResetAndRefusedOnTheSharedSocketPass) {
  NETNS_TEST({
    DNSTestServer server(At("127.0.0.2"), [](const Bytes& q, const base::AddrPort& from) {
      return std::vector<Reply>{{AnswerA(q, {8, 8, 4, 4}), from}};
    });
    ASSERT_TRUE(server.ok());
    for (std::vector<int> errnos : {std::vector<int>{ECONNRESET, ECONNREFUSED, EHOSTUNREACH}, std::vector<int>{EBADF}}) {
      const bool fatal = errnos[0] == EBADF;
      SCOPED_TRACE(fatal ? "EBADF" : "reset, refused, unreachable");
      UDPUpstreamOptions options;
      options.ListenUDP = [&](const base::AddrPort& at) -> base::Result<std::unique_ptr<transport::PacketConn>> {
        auto sock = transport::ListenUDP(at);
        if (!sock) return base::Fail(sock.error());
        // errnos is copied here, so each socket opened starts with the full list.
        return std::make_unique<FlakyConn>(std::move(*sock), errnos);
      };
      auto up = NewUpstream(options);
      ASSERT_TRUE(up);
      // Without this pause the exchange could start before the reader has gone through the list,
      // and the EBADF case could be checked before the upstream has shut down.
      std::this_thread::sleep_for(50ms);  // the reader meets the errors first
      auto r = up->Exchange("127.0.0.2", Query(3, "x.test"), 2s);
      if (fatal) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(base::Is(r.error(), transport::ErrClosed));
        EXPECT_EQ(up->LocalPort(), 0);
      } else {
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_EQ(base::Uint16(r->data()), 3);
      }
    }
  });
}

// Starts from one query and its valid answer and varies one property at a time, so a wrong result
// points to a single check in the matcher.
TEST(UDPUpstream, AnswerMatching) {
  const Bytes query = Query(0x0707, "Name.Test");
  const Bytes answer = AnswerA(query, {1, 2, 3, 4});
  Bytes other_id = answer;
  // Turns 0x0707 into 0x0706.
  other_id[1] ^= 1;
  // DNS names compare without regard to case, so this answer to name.test must still match the
  // query for Name.Test.
  const Bytes lower_case = AnswerA(Query(0x0707, "name.test"), {1, 2, 3, 4});
  const Bytes other_type = AnswerA(Query(0x0707, "name.test", dnsTypeAAAA), {1, 2, 3, 4});
  const Bytes other_class = AnswerA(Query(0x0707, "name.test", dnsTypeA, 3), {1, 2, 3, 4});
  const auto server = At("10.0.0.53");
  // Two rows are easy to misread. An empty sender turns off the address check alone, the rest
  // still has to match. The query itself has the right ID and question but is not marked as a
  // response, so it is refused.
  const struct {
    const char* what;
    Bytes datagram;
    base::AddrPort sender;
    bool match;
  } cases[] = {
      {"the answer", answer, server, true},
      {"from the mapped form of the server's address", answer, At("::ffff:10.0.0.53"), true},
      {"from another address", answer, At("10.0.0.54"), false},
      {"from another port", answer, At("10.0.0.53", 5353), false},
      {"without a sender the address is not compared", answer, base::AddrPort(), true},
      {"another ID", other_id, server, false},
      {"the name in other capitals", lower_case, server, true},
      {"another type", other_type, server, false},
      {"another class", other_class, server, false},
      {"shorter than a header", Bytes(answer.begin(), answer.begin() + 11), server, false},
      {"the query itself", query, server, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dnsResponseMatchesExchange(query, c.datagram, server, c.sender, 0x0707), c.match) << c.what;
  }
}

// Every condition that either this classifier or the pump's transient gate
// names, as a Linux errno and as a Windows number, each read only in its own
// category.
TEST(UDPUpstream, TemporaryReadErrors) {
  // The same number can mean different things by category: 10054 is a connection reset as a
  // Windows error but nothing temporary as an errno, and ENETDOWN is temporary only as an errno.
  // An error wrapped by OpError is judged by what it wraps, so ENETDOWN inside stays temporary and
  // ErrClosed inside does not. No error at all is not temporary either.
  const struct {
    base::Error err;
    bool temporary;
  } cases[] = {
      {base::Error(), false},
      {transport::ErrClosed, false},
      {transport::OpError("read", "udp", {}, {}, transport::ErrClosed), false},
      {transport::ErrIOTimeout, true},
      {transport::ErrnoError(EINTR), true},
      {transport::ErrnoError(EAGAIN), true},
      {transport::ErrnoError(ETIMEDOUT), true},
      {transport::ErrnoError(ECONNRESET, "recvfrom"), true},
      {transport::ErrnoError(ECONNREFUSED, "recvfrom"), true},
      {transport::ErrnoError(EHOSTUNREACH), true},
      {transport::ErrnoError(ENETUNREACH), true},
      {transport::ErrnoError(ENETDOWN), true},
      {transport::ErrnoError(ENOBUFS), true},
      {transport::OpError("read", "udp", {}, {}, transport::ErrnoError(ENETDOWN, "recvfrom")), true},
      {transport::Win32Error(10004, "interrupted"), true},
      {transport::Win32Error(10060, "timed out"), true},
      {transport::Win32Error(transport::kWSAECONNRESET, "connection reset"), true},
      {transport::Win32Error(transport::kWSAECONNREFUSED, "connection refused"), true},
      {transport::Win32Error(10065, "no route to host"), true},
      {transport::Win32Error(10051, "network unreachable"), true},
      {transport::Win32Error(10050, "network down"), true},
      {transport::Win32Error(10055, "no buffer space"), true},
      {transport::Win32Error(10035, "would block"), true},
      {transport::Win32Error(77, "windows 77 is the pump's alone"), false},
      {transport::Win32Error(ENETDOWN, "an errno number as a windows one"), false},
      {transport::ErrnoError(10054), false},
      {transport::ErrnoError(EBADF), false},
      {transport::ErrnoError(EINVAL), false},
      {base::NewError("something else"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(temporaryDNSReadError(c.err), c.temporary) << c.err.Message();
}

// The resolver has to give the silent server about two seconds and then ask the next in policy
// order. The lower bound on the time shows that it did wait, the upper bound that the second
// server answered promptly, and the single recorded query that the silent server was not asked
// again.
TEST(DNSResolverDirect, SilentFirstServerThenLiveSecond) {
  NETNS_TEST({
    DNSTestServer silent(At("127.0.0.2"), [](const Bytes&, const base::AddrPort&) { return std::vector<Reply>{}; });
    DNSTestServer live(At("127.0.0.3"), [](const Bytes& q, const base::AddrPort& from) {
      return std::vector<Reply>{{AnswerA(q, {9, 9, 9, 9}), from}};
    });
    ASSERT_TRUE(silent.ok() && live.ok());
    auto up = NewUpstream();
    ASSERT_TRUE(up);
    Controller ctrl;
    DNSResolver resolver(ctrl, std::shared_ptr<Upstream>(std::move(up)));
    ASSERT_TRUE(resolver.SetPolicyJSON(R"({"nameservers":["127.0.0.2","127.0.0.3"]})"));
    const auto start = std::chrono::steady_clock::now();
    auto r = resolver.ExchangeDirect(Query(0xBEEF, "slow.test"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(parseDNSMessage(*r)->answers.at(0).ip, IP("9.9.9.9"));
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(silent.Queries().size(), 1u);
  });
}

}  // namespace
}  // namespace tamrel::splitrule
