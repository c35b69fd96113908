/*
 * Checks the WebSocket framing code and WSConn, the client connection built on it, without a
 * network. ClientOverScript joins a WSConn to a ScriptedStream: a test feeds server frames in,
 * reads through the connection, and decodes what the client wrote with ClientFrames. The simpler
 * tests cover lengths, masking and malformed frames; the rest cover how control frames mix with
 * data, above all that answering a ping or close neither holds a read past its deadline nor
 * changes the caller's write deadline. The tests with a peer that stops reading depend on the gap
 * between a 200 ms read deadline and much longer write deadlines.
 */
#include "transport/ws/ws_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/bytes.h"
#include "transport/conn/errors.h"
#include "transport/ws/tests/ws_test_stream.h"
#include "transport/ws/ws_conn.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using wstest::ClientFrames;
using wstest::ScriptedStream;

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A server frame: byte 0 as given, unmasked, with the shortest length form.
Bytes ServerFrame(std::uint8_t b0, const Bytes& payload) {
  Bytes out;
  AppendWSFrame(out, 0, payload, /*masked=*/false);
  // Overwriting the byte lets a test set bits and opcodes a proper sender would not use. 0x82 is a
  // final binary frame, 0x01 a text frame with more to come, 0x80 the final continuation, and 0xc2
  // a binary frame with a reserved bit set.
  out[0] = b0;
  return out;
}

// A WebSocket client over a scripted stream.
struct ClientOverScript {
  // Must stay declared before conn, whose initialiser uses it. The connection takes ownership
  // through the unique_ptr, and this raw pointer and the one in the buffered reader merely borrow
  // the stream, so use it only while this struct lives.
  ScriptedStream* stream = new ScriptedStream();
  WSConn conn{std::unique_ptr<StreamConn>(stream), std::make_unique<WSBufferedReader>(stream), /*client=*/true};
};

// A read with a deadline 200 ms ahead fails with the time-out, and well
// before anything else (a write the peer holds up, queued pings) could hold
// it longer.
void ExpectReadEndsByItsDeadline(WSConn& conn) {
  const auto start = std::chrono::steady_clock::now();
  // A failed ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  ASSERT_FALSE(conn.SetReadDeadline(start + 200ms));
  Bytes buf(8);
  auto got = conn.Read(buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsTimeout(got.error())) << got.error().Message();
  // The bound lies between the 200 ms read deadline and the shortest write deadline used with this
  // helper, 1500 ms, so a read held up by a write is told from one that is merely a little late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
}

// Collects reads until at least n bytes have come. A read may bring more than was asked for and
// the surplus is kept, so comparing the result also catches extra data. A failed read is reported
// and the short result returned.
Bytes ReadExactly(WSConn& conn, std::size_t n) {
  Bytes out;
  Bytes buf(65536);
  while (out.size() < n) {
    auto got = conn.Read(buf);
    if (!got) {
      ADD_FAILURE() << got.error().Message();
      break;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + *got);
  }
  return out;
}

TEST(WSHandshake, SampleKeyGivesTheRFCAcceptValue) {
  // The key goes into the hash as the text that was sent, not decoded from Base64 first.
  EXPECT_EQ(WSAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WSFrame, SentFramesUseTheShortestLengthFormAndMask) {
  struct Case {
    std::size_t len;
    Bytes header;  // before the masking key
  };
  // The lengths sit on both sides of each change of form: 125 is the last that fits the 7-bit
  // field, 126 (0x007e) the first with two length bytes, 65535 the last of those, and 65536
  // (0x10000) the first with eight. The 0x80 in the second byte is the mask bit.
  const Case cases[] = {
      {0, {0x82, 0x80}},
      {125, {0x82, 0x80 | 125}},
      {126, {0x82, 0x80 | 126, 0x00, 0x7e}},
      {65535, {0x82, 0x80 | 126, 0xff, 0xff}},
      {65536, {0x82, 0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes payload(c.len);
    for (std::size_t i = 0; i < c.len; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Bytes frame;
    AppendWSFrame(frame, wsOpBinary, payload, /*masked=*/true);
    // The 4 is the masking key between header and payload: a 126-byte payload makes a frame of 4 +
    // 4 + 126 = 134 bytes.
    ASSERT_EQ(frame.size(), c.header.size() + 4 + c.len) << c.len;
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), frame.begin())) << c.len;
    auto seen = ClientFrames(frame);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, payload) << c.len;
    // An empty payload would compare equal to itself and fail the check below for no reason.
    if (c.len >= 4) {
      // The payload on the wire is masked, not the plain bytes.
      EXPECT_FALSE(std::equal(payload.begin(), payload.end(), frame.end() - static_cast<std::ptrdiff_t>(c.len)));
    }
  }
}

TEST(WSConn, WritesBecomeBinaryFramesOfAtMost32768Bytes) {
  ClientOverScript c;
  ASSERT_TRUE(c.conn.Write(Bytes(125, 'a')));
  // One short frame: two header bytes, four of masking key and the payload, 131 in total.
  EXPECT_EQ(c.stream->Written().size(), 2u + 4u + 125u);
  // 65537 bytes split into 32768 + 32768 + 1. Written() accumulates, so together with the first
  // write four frames are expected.
  ASSERT_TRUE(c.conn.Write(Bytes(65536 + 1, 'b')));
  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 4u);
  const std::size_t sizes[] = {125, 32768, 32768, 1};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].opcode, wsOpBinary);
    EXPECT_EQ(frames[i].payload.size(), sizes[i]);
  }
  // An empty write succeeds without putting an empty frame on the wire.
  ASSERT_TRUE(c.conn.Write({}));
  EXPECT_EQ(ClientFrames(c.stream->Written()).size(), 4u);
}

TEST(WSConn, ReceivedFramesFedOneByteAtATime) {
  // The length is 0x100001, one above the limit of 1048576. Since the payload does not follow, the
  // refusal has to come from the header alone.
  Bytes too_long_header = {0x82, 127, 0, 0, 0, 0, 0, 0x10, 0x00, 0x01};  // 1048577, payload never sent
  // 0x85 is the mask bit plus length 5, and the fifth payload byte uses the first key byte again.
  // The masking is correct, so the frame is refused purely for its direction: a server must not
  // mask.
  Bytes masked = {0x82, 0x85, 1, 2, 3, 4, 'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1};
  struct Case {
    std::string name;
    Bytes wire;
    std::string data;           // expected bytes, when the frames are good
    const base::Error* sentinel;  // expected failure otherwise
    std::string detail;
  };
  // The good frames also show that a message split over frames reads as one run of bytes and that
  // a pong leaves no trace in the data. For the control frames, 0x09 is a ping without the final
  // bit and 126 bytes is one more than a control frame may carry.
  const Case cases[] = {
      {"binary", ServerFrame(0x82, Text("hello")), "hello", nullptr, ""},
      {"text and continuation", Concat({ServerFrame(0x01, Text("ab")), ServerFrame(0x80, Text("cd"))}), "abcd",
       nullptr, ""},
      {"pong ignored", Concat({ServerFrame(0x8a, Text("p")), ServerFrame(0x82, Text("z"))}), "z", nullptr, ""},
      {"16-bit length", ServerFrame(0x82, Bytes(300, 'q')), std::string(300, 'q'), nullptr, ""},
      {"masked server frame", masked, "", &ErrWSProtocol, "掩码方向违规（masked=true）"},
      {"reserved bit", ServerFrame(0xc2, Text("x")), "", &ErrWSProtocol, "RSV 非零（未协商扩展）"},
      {"reserved data opcode", ServerFrame(0x83, Text("x")), "", &ErrWSProtocol, "保留数据 opcode 0x3"},
      {"reserved control opcode", ServerFrame(0x8b, {}), "", &ErrWSProtocol, "保留控制 opcode 0xb"},
      {"fragmented ping", ServerFrame(0x09, {}), "", &ErrWSProtocol, "控制帧分片或超长"},
      {"long ping", ServerFrame(0x89, Bytes(126, 0)), "", &ErrWSProtocol, "控制帧分片或超长"},
      {"one-byte close", ServerFrame(0x88, {0x03}), "", &ErrWSProtocol, "close 载荷恰 1 字节"},
      {"oversized frame", too_long_header, "", &ErrWSTooLarge, "载荷 1048577 > 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOverScript client;
    client.stream->Feed(c.wire);
    // No end of stream: a parser that waited for more would time out instead.
    ASSERT_FALSE(client.conn.SetReadDeadline(std::chrono::steady_clock::now() + 2s));
    if (c.sentinel == nullptr) {
      EXPECT_EQ(ReadExactly(client.conn, c.data.size()), Text(c.data));
      continue;
    }
    Bytes buf(16);
    auto got = client.conn.Read(buf);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), *c.sentinel));
    EXPECT_EQ(got.error().Message(), c.sentinel->Message() + ": " + c.detail);
    // After a protocol violation the position in the stream can't be relied on, so later reads
    // must repeat the first error instead of parsing on.
    auto again = client.conn.Read(buf);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error() == got.error()) << "the failure sticks";
  }
}

TEST(WSConn, LargestFrameIsAccepted) {
  ClientOverScript c;
  Bytes payload(maxWSFramePayload);
  // Mixing in i >> 9 makes neighbouring 512-byte blocks differ, so a piece that is lost, repeated
  // or misplaced shows up in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  c.stream->Feed(ServerFrame(0x82, payload), 65536);
  EXPECT_EQ(ReadExactly(c.conn, payload.size()), payload);
}

TEST(WSConn, PingIsAnsweredWithItsPayloadAndReadingGoesOn) {
  ClientOverScript c;
  c.stream->Feed(Concat({ServerFrame(0x89, Text("are you there")), ServerFrame(0x82, Text("yes"))}));
  EXPECT_EQ(ReadExactly(c.conn, 3), Text("yes"));
  // The output is examined without waiting, so the pong must have been written by the time the
  // read hands over the data that followed the ping.
  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, wsOpPong);
  EXPECT_EQ(frames[0].payload, Text("are you there"));
}

// The write deadline the cell layer leaves behind after more than its
// per-cell time without a cell to write.
base::SteadyTime StaleWriteDeadline() { return std::chrono::steady_clock::now() - 1s; }

// The number in the payload shows which ping a pong answers.
Bytes Ping(std::size_t i) { return ServerFrame(0x89, Text(fmt::format("ping {}", i))); }

TEST(WSConn, PongThatCannotBeWrittenLeavesReadingIntact) {
  struct Case {
    std::string name;
    std::function<void(ScriptedStream&, WSConn&)> setup;
    bool pongWritten;
  };
  // In the first case the pong still goes out, so it is not written under the caller's expired
  // deadline. In the second it is lost, and the failed write must not end the reading side.
  const Case cases[] = {
      {"write deadline already past",
       [](ScriptedStream&, WSConn& conn) { ASSERT_FALSE(conn.SetWriteDeadline(StaleWriteDeadline())); }, true},
      {"stream refuses writes", [](ScriptedStream& stream, WSConn&) { stream.RefuseWrites(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOverScript client;
    c.setup(*client.stream, client.conn);
    // Taken after setup, so it holds whatever deadline the caller left in place.
    const auto deadlineBefore = client.stream->WriteDeadline();
    client.stream->Feed(Concat({Ping(1), ServerFrame(0x82, Text("one"))}));
    EXPECT_EQ(ReadExactly(client.conn, 3), Text("one"));
    client.stream->Feed(ServerFrame(0x82, Text("two")));
    EXPECT_EQ(ReadExactly(client.conn, 3), Text("two"));

    auto frames = ClientFrames(client.stream->Written());
    ASSERT_EQ(frames.size(), c.pongWritten ? 1u : 0u);
    if (c.pongWritten) {
      EXPECT_EQ(frames[0].opcode, wsOpPong);
      EXPECT_EQ(frames[0].payload, Text("ping 1"));
    }
    EXPECT_EQ(client.stream->WriteDeadline(), deadlineBefore) << "the caller's write deadline is back";
  }
}

TEST(WSConn, PingFloodIsAnsweredOnceForTheLatestPingWithinTheReadDeadline) {
  ClientOverScript c;
  constexpr std::size_t kPings = 1000;
  Bytes flood;
  for (std::size_t i = 0; i < kPings; ++i) {
    const Bytes ping = Ping(i);
    flood.insert(flood.end(), ping.begin(), ping.end());
  }
  // No data frame follows the pings, so the read has nothing to return and has to run into its
  // deadline even while it works through them.
  c.stream->Feed(flood, flood.size());
  ASSERT_NO_FATAL_FAILURE(ExpectReadEndsByItsDeadline(c.conn));

  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, wsOpPong);
  // One pong for the newest ping suffices: of ping 0 to ping 999 the last is answered and the
  // older ones are dropped.
  EXPECT_EQ(frames[0].payload, Text(fmt::format("ping {}", kPings - 1)));
}

TEST(WSConn, PongToAPeerThatDoesNotReadCannotHoldAReadPastItsDeadline) {
  ClientOverScript c;
  // Writes now block as they do when the peer's receive window is full. The pong has to give up by
  // the read deadline, not by the caller's write deadline of five seconds.
  c.stream->HoldWrites(true);
  // As the cell layer leaves it after a cell write: seconds ahead.
  ASSERT_FALSE(c.conn.SetWriteDeadline(std::chrono::steady_clock::now() + 5s));
  c.stream->Feed(Concat({Ping(1), Ping(2), Ping(3)}));
  ASSERT_NO_FATAL_FAILURE(ExpectReadEndsByItsDeadline(c.conn));

  // The peer reads again: the write lock is free and reading goes on.
  c.stream->HoldWrites(false);
  ASSERT_FALSE(c.conn.SetReadDeadline(kNoDeadline));
  ASSERT_TRUE(c.conn.Write(Text("up")));
  c.stream->Feed(ServerFrame(0x82, Text("down")));
  EXPECT_EQ(ReadExactly(c.conn, 4), Text("down"));
  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 1u);
  // The data frame is the sole output, so a pong whose write timed out is given up and not sent
  // later.
  EXPECT_EQ(frames[0].opcode, wsOpBinary);
}

TEST(WSConn, PingBehindAStuckWriteWaitsNoLongerThanTheReadDeadlineAndIsAnsweredLater) {
  ClientOverScript c;
  c.stream->HoldWrites(true);
  // This writer gets stuck in the stream and keeps other writers out for up to 1500 ms, well past
  // the reader's 200 ms.
  std::jthread writer([&] {
    EXPECT_FALSE(c.conn.SetWriteDeadline(std::chrono::steady_clock::now() + 1500ms));
    EXPECT_TRUE(c.conn.Write(Text("cell")));
  });
  // The ping may be fed only once the writer is inside its write; otherwise the pong could go out
  // first and the test would prove nothing.
  c.stream->WaitForWriteCalls(1);
  c.stream->Feed(Ping(1));
  ASSERT_NO_FATAL_FAILURE(ExpectReadEndsByItsDeadline(c.conn));

  c.stream->HoldWrites(false);
  writer.join();
  ASSERT_FALSE(c.conn.SetReadDeadline(kNoDeadline));
  c.stream->Feed(ServerFrame(0x82, Text("down")));
  EXPECT_EQ(ReadExactly(c.conn, 4), Text("down"));
  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, Text("cell"));
  // Here the pong had not begun to be written when the first read timed out, so it stayed pending
  // and goes out during the next read, behind the data frame.
  EXPECT_EQ(frames[1].opcode, wsOpPong);
  EXPECT_EQ(frames[1].payload, Text("ping 1"));
}

TEST(WSConn, PeerCloseIsEchoedUnderItsOwnDeadlineAndTheCallersIsPutBack) {
  ClientOverScript c;
  const auto stale = StaleWriteDeadline();
  ASSERT_FALSE(c.conn.SetWriteDeadline(stale));
  // 0x03e8 is status 1000, followed by the reason text; the echo must repeat both.
  const Bytes body = {0x03, 0xe8, 'i', 'd', 'l', 'e'};
  c.stream->Feed(ServerFrame(0x88, body));
  const auto before = std::chrono::steady_clock::now();
  Bytes buf(8);
  EXPECT_TRUE(base::Is(c.conn.Read(buf).error(), ErrEOF));

  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, wsOpClose);
  EXPECT_EQ(frames[0].payload, body);
  const auto echoDeadline = c.stream->WriteDeadlinesSeen().back();
  // The stale deadline lies a second in the past, so the echo must have been written under a fresh
  // one, no further ahead than wsCloseWriteTimeout.
  EXPECT_GT(echoDeadline, before);
  EXPECT_LE(echoDeadline, std::chrono::steady_clock::now() + wsCloseWriteTimeout);
  EXPECT_EQ(c.stream->WriteDeadline(), stale);
}

TEST(WSConn, PeerCloseIsAnsweredAndEndsTheStream) {
  // A close frame may come without a status, and the answer is then empty too.
  for (const Bytes& body : {Bytes{}, Bytes{0x03, 0xe8, 'b', 'y', 'e'}}) {
    ClientOverScript c;
    c.stream->Feed(Concat({ServerFrame(0x82, Text("last")), ServerFrame(0x88, body)}));
    EXPECT_EQ(ReadExactly(c.conn, 4), Text("last"));
    Bytes buf(8);
    EXPECT_TRUE(base::Is(c.conn.Read(buf).error(), ErrEOF));
    // The second read repeats the end of stream and must not send another close frame, which the
    // count below checks.
    EXPECT_TRUE(base::Is(c.conn.Read(buf).error(), ErrEOF));
    auto frames = ClientFrames(c.stream->Written());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, wsOpClose);
    EXPECT_EQ(frames[0].payload, body);
  }
}

TEST(WSConn, EndOfStreamInsideAFrameIsUnexpected) {
  ClientOverScript inside;
  // The header announces five payload bytes and two arrive. The read reports the broken frame and
  // does not return the partial data as if it were good.
  inside.stream->Feed(Bytes{0x82, 0x05, 'h', 'e'});
  inside.stream->End();
  Bytes buf(8);
  EXPECT_TRUE(base::Is(inside.conn.Read(buf).error(), ErrUnexpectedEOF));
  EXPECT_TRUE(base::Is(inside.conn.Read(buf).error(), ErrUnexpectedEOF));

  ClientOverScript boundary;
  boundary.stream->Feed(ServerFrame(0x82, Text("ok")));
  boundary.stream->End();
  EXPECT_EQ(ReadExactly(boundary.conn, 2), Text("ok"));
  // Without a close frame, an end between two frames still counts as a normal end of stream.
  EXPECT_TRUE(base::Is(boundary.conn.Read(buf).error(), ErrEOF));
}

TEST(WSConn, ReadTimeoutDoesNotStick) {
  ClientOverScript c;
  // The frame stops after one of its three bytes. What was taken in before the time-out must be
  // kept, so that "b" and "c" complete the frame afterwards; unlike a protocol error, a time-out
  // leaves the connection usable.
  c.stream->Feed(Bytes{0x82, 0x03, 'a'});
  ASSERT_FALSE(c.conn.SetReadDeadline(std::chrono::steady_clock::now() + 30ms));
  Bytes buf(8);
  auto got = c.conn.Read(buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsTimeout(got.error()));
  ASSERT_FALSE(c.conn.SetReadDeadline(kNoDeadline));
  c.stream->Feed(Bytes{'b', 'c'});
  EXPECT_EQ(ReadExactly(c.conn, 3), Text("abc"));
}

TEST(WSConn, CloseSendsStatus1000OnceAndClosesTheStream) {
  ClientOverScript c;
  EXPECT_FALSE(c.conn.Close());
  // Closing again succeeds and sends nothing more, so the one close frame below comes from the
  // first call.
  EXPECT_FALSE(c.conn.Close());
  EXPECT_TRUE(c.stream->Closed());
  auto frames = ClientFrames(c.stream->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, wsOpClose);
  EXPECT_EQ(frames[0].payload, (Bytes{0x03, 0xe8}));
}

}  // namespace
}  // namespace tamrel::transport
