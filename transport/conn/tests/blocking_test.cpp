// A call blocked in the connection layer must come back when another thread
// moves its deadline or closes the connection, with the error that says which.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/conn/tcp.h"
#include "transport/conn/udp.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel pick a free port, so tests running side by side do not collide; the real
// one is read back from the socket.
const base::AddrPort kLoopback4(base::Addr::V4(127, 0, 0, 1), 0);

// One blocked operation: call blocks until woken; set_deadline and close act
// on the same object from another thread.
struct Blocked {
  // The tests run this again after a close or a passed deadline, so it has to be repeatable and
  // leave nothing used up. An empty error means the operation succeeded.
  std::function<base::Error()> call;
  std::function<base::Error(base::SteadyTime)> set_deadline;
  std::function<base::Error()> close;
  std::shared_ptr<void> keep;  // the objects the functions use
};

// Nothing is sent to this socket, so the read can end only through its deadline or a close.
Blocked UDPRead() {
  auto conn = std::shared_ptr<UDPConn>(ListenUDP(kLoopback4).value());
  return {[conn] {
            std::uint8_t buf[64];
            auto r = conn->ReadFrom(buf);
            return r ? base::Error() : r.error();
          },
          [conn](base::SteadyTime t) { return conn->SetReadDeadline(t); }, [conn] { return conn->Close(); }, conn};
}

// The batch form of the same wait: two empty slots and no sender.
Blocked UDPReadBatch() {
  auto conn = std::shared_ptr<UDPConn>(ListenUDP(kLoopback4).value());
  return {[conn] {
            std::uint8_t buf[2][64];
            BatchedDatagram datagrams[2];
            datagrams[0].buffer = buf[0];
            datagrams[1].buffer = buf[1];
            auto r = conn->ReadBatchFrom(datagrams);
            return r ? base::Error() : r.error();
          },
          [conn](base::SteadyTime t) { return conn->SetReadDeadline(t); }, [conn] { return conn->Close(); }, conn};
}

struct TCPPair {
  std::unique_ptr<TCPListener> listener;
  std::unique_ptr<TCPConn> client;
  std::unique_ptr<TCPConn> server;
};

// One thread can do all three steps because the kernel completes the handshake from the listen
// queue: the dial returns before Accept is called, and Accept then finds the connection waiting.
std::shared_ptr<TCPPair> MakeTCPPair() {
  auto pair = std::make_shared<TCPPair>();
  pair->listener = ListenTCP(kLoopback4).value();
  pair->client = DialTCPWithOptions(pair->listener->Addr().String(), 2s).value();
  pair->server = pair->listener->Accept().value();
  return pair;
}

Blocked TCPRead() {
  auto pair = MakeTCPPair();
  // The raw pointer stays valid because the pair is also stored in keep, which lives as long as
  // the functions that use it.
  TCPConn* conn = pair->client.get();
  return {[conn] {
            std::uint8_t buf[64];
            auto r = conn->Read(buf);
            return r ? base::Error() : r.error();
          },
          [conn](base::SteadyTime t) { return conn->SetReadDeadline(t); }, [conn] { return conn->Close(); }, pair};
}

// A write that blocks because the peer never reads: the socket buffers fill.
Blocked TCPWrite() {
  auto pair = MakeTCPPair();
  TCPConn* conn = pair->client.get();
  return {[conn] {
            // Each Write returns only when its whole 1 MiB is handed to the kernel, so the loop
            // keeps filling buffers until one call blocks. It leaves only through an error.
            std::vector<std::uint8_t> chunk(1 << 20, 0x5a);
            for (;;) {
              auto r = conn->Write(chunk);
              if (!r) return r.error();
            }
          },
          [conn](base::SteadyTime t) { return conn->SetWriteDeadline(t); }, [conn] { return conn->Close(); }, pair};
}

// No client connects, so Accept has nothing to return. The listener is its own keep.
Blocked TCPAccept() {
  auto listener = std::shared_ptr<TCPListener>(ListenTCP(kLoopback4).value());
  return {[listener] {
            auto r = listener->Accept();
            return r ? base::Error() : r.error();
          },
          [listener](base::SteadyTime t) { return listener->SetDeadline(t); }, [listener] { return listener->Close(); },
          listener};
}

struct Case {
  // Becomes the suffix of the generated test name, where googletest allows only letters, digits
  // and underscores.
  const char* name;
  // A function rather than a ready object, so every test gets a fresh connection and a close in
  // one cannot affect another.
  Blocked (*make)();
};

class BlockedCall : public ::testing::TestWithParam<Case> {};

// Starts the call, waits until it is surely blocked, then runs the action.
std::pair<base::Error, Clock::duration> BlockThen(Blocked& blocked, const std::function<void()>& action) {
  // The clock starts before the call does, so the returned time includes the 50 ms spent proving
  // that it blocks. The lower bounds in the tests below count on that.
  auto start = Clock::now();
  auto result = std::async(std::launch::async, blocked.call);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "the call did not block";
  action();
  EXPECT_EQ(result.wait_for(2s), std::future_status::ready) << "the call was not woken";
  return {result.get(), Clock::now() - start};
}

TEST_P(BlockedCall, CloseFromAnotherThreadWakesItWithTheClosedError) {
  Blocked blocked = GetParam().make();
  // An error converts to true when it holds a failure, so EXPECT_FALSE here means that the close
  // succeeded.
  auto [err, elapsed] = BlockThen(blocked, [&] { EXPECT_FALSE(blocked.close()); });
  EXPECT_TRUE(base::Is(err, ErrClosed)) << err.Message();
  EXPECT_NE(err.Message().find("use of closed network connection"), std::string::npos) << err.Message();
  EXPECT_TRUE(base::Is(blocked.call(), ErrClosed)) << "calls after Close fail the same way";
  EXPECT_TRUE(base::Is(blocked.close(), ErrClosed)) << "a second Close reports the closed connection";
}

TEST_P(BlockedCall, DeadlineSetFromAnotherThreadEndsItAtThatTime) {
  Blocked blocked = GetParam().make();
  auto [err, elapsed] = BlockThen(blocked, [&] { EXPECT_FALSE(blocked.set_deadline(Clock::now() + 30ms)); });
  EXPECT_TRUE(IsTimeout(err)) << err.Message();
  EXPECT_NE(err.Message().find("i/o timeout"), std::string::npos) << err.Message();
  // 50 ms of proven blocking plus the 30 ms deadline set after it.
  EXPECT_GE(elapsed, 80ms);
  EXPECT_LT(elapsed, 1s);
}

TEST_P(BlockedCall, DeadlineMovedEarlierWakesItAndClearingOneRestoresBlocking) {
  Blocked blocked = GetParam().make();
  // The far deadline makes the waiter sleep on a long timeout first. Moving it into the past must
  // interrupt that sleep; otherwise the call would last an hour.
  ASSERT_FALSE(blocked.set_deadline(Clock::now() + 1h));
  auto [err, elapsed] = BlockThen(blocked, [&] { EXPECT_FALSE(blocked.set_deadline(Clock::now() - 1ms)); });
  EXPECT_TRUE(IsTimeout(err)) << err.Message();
  EXPECT_LT(elapsed, 1s);

  EXPECT_TRUE(IsTimeout(blocked.call())) << "a passed deadline fails at once";
  // Until it is replaced, a passed deadline keeps failing calls. Clearing it is shown to work by
  // BlockThen, which needs the next call to block for 50 ms.
  ASSERT_FALSE(blocked.set_deadline(kNoDeadline));
  auto again = BlockThen(blocked, [&] { EXPECT_FALSE(blocked.close()); });
  EXPECT_TRUE(base::Is(again.first, ErrClosed)) << "with the deadline cleared the call blocked again";
}

// A waiter is not woken when its deadline moves out; it must still wait for
// the new one rather than time out at the old one.
TEST_P(BlockedCall, DeadlineMovedLaterHoldsItPastTheOldOne) {
  Blocked blocked = GetParam().make();
  ASSERT_FALSE(blocked.set_deadline(Clock::now() + 150ms));
  auto [err, elapsed] = BlockThen(blocked, [&] { EXPECT_FALSE(blocked.set_deadline(Clock::now() + 250ms)); });
  EXPECT_TRUE(IsTimeout(err)) << err.Message();
  // The new deadline lies at least 50 + 250 = 300 ms after the start. A waiter that still obeyed
  // the old one would return at about 150 ms and fail here.
  EXPECT_GE(elapsed, 300ms);  // the move came 50 ms or more after the start
}

// Runs each of the four tests above on each of the five operations, twenty in all, so every kind
// of call is held to the same rules.
INSTANTIATE_TEST_SUITE_P(Connections, BlockedCall,
                         ::testing::Values(Case{"UDPRead", UDPRead}, Case{"UDPReadBatch", UDPReadBatch},
                                           Case{"TCPRead", TCPRead}, Case{"TCPWrite", TCPWrite},
                                           Case{"TCPAccept", TCPAccept}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Deadline, ReadDeadlineTimesOutAfterItsLengthAndDoesNotStick) {
  auto conn = ListenUDP(kLoopback4).value();
  auto peer = ListenUDP(kLoopback4).value();
  std::uint8_t buf[16];
  auto start = Clock::now();
  ASSERT_FALSE(conn->SetReadDeadline(start + 40ms));
  auto r = conn->ReadFrom(buf);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r);
  // The socket has no fixed peer, so the message names only the local address.
  EXPECT_EQ(r.error().Message(), "read udp " + conn->LocalAddr().String() + ": i/o timeout");
  EXPECT_GE(elapsed, 40ms);
  EXPECT_LT(elapsed, 500ms);

  // The new deadline replaces the expired one, and the read must work again with nothing else
  // reset.
  ASSERT_FALSE(conn->SetReadDeadline(Clock::now() + 2s));
  const std::uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE(peer->WriteTo(hello, conn->LocalAddr()));
  auto got = conn->ReadFrom(buf);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->n, 2u);
}

TEST(Deadline, TCPWriteDeadlineEndsAWriteThePeerDoesNotRead) {
  auto pair = MakeTCPPair();
  // 64 MiB is meant to exceed what the socket buffers of both ends hold, so the write stalls
  // partway. The bytes already taken do not turn the result into a success: the timeout is what
  // comes back.
  std::vector<std::uint8_t> big(64 << 20, 1);
  auto start = Clock::now();
  ASSERT_FALSE(pair->client->SetWriteDeadline(start + 50ms));
  auto r = pair->client->Write(big);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsTimeout(r.error())) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "write tcp " + pair->client->LocalAddr().String() + "->" +
                                     pair->client->RemoteAddr().String() + ": i/o timeout");
  EXPECT_GE(elapsed, 50ms);
  EXPECT_LT(elapsed, 1s);
}

// Close waits for the call inside each direction before it closes the
// descriptor: with a read and a write blocked on one connection at once,
// both must come back closed and Close must not hang on either.
TEST(Close, WakesAReadAndAWriteBlockedOnOneConnectionAtOnce) {
  // The client is used in both directions while the server end stays idle: it sends nothing, which
  // blocks the read, and reads nothing, which blocks the write once the buffers are full.
  auto pair = MakeTCPPair();
  TCPConn* conn = pair->client.get();
  auto read = std::async(std::launch::async, [conn] {
    std::uint8_t buf[64];
    auto r = conn->Read(buf);
    return r ? base::Error() : r.error();
  });
  auto write = std::async(std::launch::async, [conn] {
    std::vector<std::uint8_t> chunk(1 << 20, 0x5a);
    for (;;) {
      auto r = conn->Write(chunk);
      if (!r) return r.error();
    }
  });
  ASSERT_EQ(read.wait_for(50ms), std::future_status::timeout) << "the read did not block";
  ASSERT_EQ(write.wait_for(50ms), std::future_status::timeout) << "the write did not block";
  // Close runs on its own thread so that a hang shows up as a failed 2 s wait with a message.
  auto closed = std::async(std::launch::async, [conn] { return conn->Close(); });
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready) << "Close hung on a blocked call";
  // The closing call itself succeeds; only the two calls it interrupted report ErrClosed.
  EXPECT_FALSE(closed.get());
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(write.wait_for(2s), std::future_status::ready);
  for (base::Error err : {read.get(), write.get()}) EXPECT_TRUE(base::Is(err, ErrClosed)) << err.Message();
}

}  // namespace
}  // namespace tamrel::transport
