// The client handshake against the server-role peer: a full exchange, the
// order of the reply checks, binding to the hello, wiping, and the rule that
// a forged datagram cannot end a handshake.
#include <gtest/gtest.h>

#include <vector>

#include "base/encoding.h"
#include "protocol/errors.h"
#include "protocol/handshake.h"
#include "testpeers/protocol/server_handshaker.h"

namespace tamrel::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testpeers::NewServerHandshaker;
using testpeers::ServerHandshaker;

constexpr std::uint64_t kSessionID = 0x0102030405060708;
constexpr std::size_t kReplyMacOffset = replyLen - macLen;

const Bytes& Psk() {
  static const Bytes psk = [] {
    auto b = base::AsBytes("a pre-shared key for the tests");
    return Bytes(b.begin(), b.end());
  }();
  return psk;
}

ClientHandshaker NewClient(const Bytes& psk = Psk()) {
  auto hs = NewClientHandshaker(psk);
  EXPECT_TRUE(hs.has_value());
  return std::move(*hs);
}

ServerHandshaker NewServer(const Bytes& psk = Psk()) {
  auto s = NewServerHandshaker(psk);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Each call sets up a new server with the default PSK, so one client can be given several separate
// replies. If Accept fails, the test is marked as failed and the result is empty.
Bytes ReplyFor(const ClientHandshaker& client, std::uint64_t sid = kSessionID) {
  auto accepted = NewServer().Accept(client.Hello(), sid);
  EXPECT_TRUE(accepted.has_value());
  return accepted ? accepted->Reply : Bytes{};
}

// Recomputes the MAC over all bytes before it plus helloPub, so a test can alter the reply and
// still pass the MAC check. The reply must have its full length, as the MAC goes to a fixed
// offset. An empty helloPub gives a MAC bound to no hello.
void Resign(Bytes& reply, std::span<const std::uint8_t> helloPub) {
  const Mac mac = hmacSum(Psk(), {std::span(reply).first(kReplyMacOffset), helloPub});
  std::copy(mac.begin(), mac.end(), reply.begin() + kReplyMacOffset);
}

TEST(Handshake, BothSidesAgreeOnSessionAndKeys) {
  ClientHandshaker client = NewClient();
  ServerHandshaker server = NewServer();
  EXPECT_EQ(client.magics(), server.magics());

  const Bytes hello = client.Hello();
  ASSERT_EQ(hello.size(), helloLen);
  EXPECT_TRUE(server.IsHello(hello));
  // The Verify methods return an error that converts to false when there is none, so EXPECT_FALSE
  // means the message was accepted.
  EXPECT_FALSE(server.VerifyHello(hello));

  auto accepted = server.Accept(hello, kSessionID);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Message();
  ASSERT_EQ(accepted->Reply.size(), replyLen);
  EXPECT_TRUE(client.IsReply(accepted->Reply));
  EXPECT_FALSE(client.VerifyReply(accepted->Reply));

  auto session = client.Finish(accepted->Reply);
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  EXPECT_EQ((*session)->ID(), kSessionID);
  EXPECT_EQ(accepted->Session->ID(), kSessionID);
  // Frames and handshake messages carry different magics, and the session has to take the one for
  // frames.
  EXPECT_EQ((*session)->magic(), client.magics().Frame);

  // One frame goes each way because each direction has its own key; if one side swapped the two,
  // Unpack would fail.
  const Bytes up = {1, 2, 3}, down = {4, 5};
  auto frame = (*session)->Pack(up);
  ASSERT_TRUE(frame.has_value());
  auto got = accepted->Session->Unpack(*frame);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Payload, up);
  EXPECT_EQ(got->SessionID, kSessionID);

  auto back = accepted->Session->Pack(down);
  ASSERT_TRUE(back.has_value());
  auto gotBack = (*session)->Unpack(*back);
  ASSERT_TRUE(gotBack.has_value()) << gotBack.error().Message();
  EXPECT_EQ(gotBack->Payload, down);
}

TEST(Handshake, EmptyPskIsRefused) {
  auto client = NewClientHandshaker({});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), ErrPSKRequired);
  EXPECT_EQ(client.error().Message(), "tamrel/protocol: psk required");
  EXPECT_EQ(NewServerHandshaker({}).error(), ErrPSKRequired);
}

TEST(Handshake, SamePskGivesSameMagicsButFreshKeys) {
  ClientHandshaker a = NewClient(), b = NewClient();
  EXPECT_EQ(a.magics(), b.magics());
  EXPECT_NE(a.magics().Frame, a.magics().Handshake);
  EXPECT_NE(Bytes(a.PublicKey().begin(), a.PublicKey().end()), Bytes(b.PublicKey().begin(), b.PublicKey().end()));
  EXPECT_NE(a.Hello(), b.Hello());
  // Repeated calls must give the same bytes, so that a reply to one copy of the hello also fits
  // any other copy.
  EXPECT_EQ(a.Hello(), a.Hello());

  const Bytes hello = a.Hello();
  EXPECT_EQ(hello[0], a.magics().Handshake[0]);
  EXPECT_EQ(hello[1], a.magics().Handshake[1]);
  EXPECT_EQ(hello[2], HandshakeVersion);
  EXPECT_EQ(hello[3], helloType);
  EXPECT_TRUE(std::equal(a.PublicKey().begin(), a.PublicKey().end(), hello.begin() + handshakeHeaderLen));

  // The magics depend on the PSK alone. Both PSKs are fixed, so this comparison of a few derived
  // bytes comes out the same on every run and cannot fail by chance.
  Bytes other = Psk();
  other.back() ^= 1;
  EXPECT_NE(DeriveMagics(other), a.magics());
}

TEST(Handshake, ReplyChecksComeInOrder) {
  struct Case {
    const char* name;
    void (*mutate)(Bytes&);
    base::Error want;
  };
  // Size comes first, then magic, then version and type, and the MAC last. With both magic and
  // version wrong, ErrProbeDetected must win. The MAC covers the header too, so a changed header
  // byte also spoils it, and the more specific error proves that the earlier check ran first. Byte
  // 100 lies in the ciphertext, byte 1130 in the session ID behind it.
  const Case cases[] = {
      {"one byte short", [](Bytes& r) { r.pop_back(); }, ErrHandshakeMalformed},
      {"one byte long", [](Bytes& r) { r.push_back(0); }, ErrHandshakeMalformed},
      {"wrong magic", [](Bytes& r) { r[1] ^= 0x80; }, ErrProbeDetected},
      {"wrong magic before wrong version", [](Bytes& r) { r[0] ^= 1, r[2] = 2; }, ErrProbeDetected},
      {"version 2", [](Bytes& r) { r[2] = 2; }, ErrHandshakeVersion},
      {"type 1", [](Bytes& r) { r[3] = helloType; }, ErrHandshakeMalformed},
      {"ciphertext byte", [](Bytes& r) { r[100] ^= 1; }, ErrHandshakeAuthFail},
      {"session ID byte", [](Bytes& r) { r[1130] ^= 1; }, ErrHandshakeAuthFail},
      {"MAC byte", [](Bytes& r) { r.back() ^= 1; }, ErrHandshakeAuthFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Finish uses the client up, so each case needs a new one. VerifyReply has to be asked first,
    // because after Finish any reply gives ErrHandshakeAuthFail, which would hide the error wanted
    // here.
    ClientHandshaker client = NewClient();
    Bytes reply = ReplyFor(client);
    c.mutate(reply);
    EXPECT_EQ(client.VerifyReply(reply), c.want);
    auto session = client.Finish(reply);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), c.want);
  }
}

TEST(Handshake, ReplyIsBoundToItsHello) {
  // MAC without the hello's public key.
  {
    ClientHandshaker client = NewClient();
    Bytes reply = ReplyFor(client);
    Resign(reply, {});
    EXPECT_EQ(client.Finish(reply).error(), ErrHandshakeAuthFail);
  }
  // A genuine reply to another client's hello.
  {
    ClientHandshaker client = NewClient(), other = NewClient();
    // Both clients share the PSK, so this MAC is correct for the other hello; only the public key
    // mixed into it gives the mismatch away.
    EXPECT_EQ(client.Finish(ReplyFor(other)).error(), ErrHandshakeAuthFail);
  }
  // A PSK holder's reply with an X25519 share of low order: the MAC is right,
  // but decapsulation refuses it, with the same error as a wrong MAC.
  {
    ClientHandshaker client = NewClient();
    Bytes reply = ReplyFor(client);
    // The X25519 share is the last 32 bytes of the hybrid ciphertext, after 1088 bytes of ML-KEM.
    // Zeros there encode u = 0, for which the shared secret is all zero.
    std::fill(reply.begin() + handshakeHeaderLen + kMLKEMCiphertextSize, reply.begin() + handshakeHeaderLen + ctLen, 0);
    Resign(reply, client.PublicKey());
    // VerifyReply does not decapsulate, so a reply that passes it can still be refused by Finish.
    EXPECT_FALSE(client.VerifyReply(reply));
    EXPECT_EQ(client.Finish(reply).error(), ErrHandshakeAuthFail);
  }
}

// Finish wipes the client on success and on failure alike, so there is a single attempt per
// client.
TEST(Handshake, FinishLeavesNoSecretsEitherWay) {
  ClientHandshaker ok = NewClient();
  ASSERT_TRUE(ok.Finish(ReplyFor(ok)).has_value());
  ClientHandshaker failed = NewClient();
  Bytes reply = ReplyFor(failed);
  reply.back() ^= 1;
  ASSERT_FALSE(failed.Finish(reply).has_value());

  for (ClientHandshaker* hs : {&ok, &failed}) {
    EXPECT_TRUE(hs->psk().empty());
    EXPECT_TRUE(hs->PublicKey().empty());
    // Used up: not even a genuine reply finishes it again.
    EXPECT_EQ(hs->Finish(ReplyFor(*hs)).error(), ErrHandshakeAuthFail);
  }
}

TEST(Handshake, IsReplySeparatesTheReplyFromOtherTraffic) {
  ClientHandshaker client = NewClient();
  const Bytes reply = ReplyFor(client);
  EXPECT_TRUE(client.IsReply(reply));
  EXPECT_FALSE(client.IsReply(client.Hello()));
  Bytes foreign = reply;
  foreign[0] ^= 0xff;
  EXPECT_FALSE(client.IsReply(foreign));
  EXPECT_FALSE(client.IsReply(Bytes(replyLen, 0)));
  EXPECT_FALSE(client.IsReply(Bytes(reply.begin(), reply.end() - 1)));
}

// A datagram that looks like the reply (size, magic, version, type) but
// carries a wrong MAC must not end the handshake: the driver asks
// VerifyReply first and keeps waiting for the genuine reply.
TEST(Handshake, ForgedReplyDoesNotUseUpTheHandshaker) {
  ClientHandshaker client = NewClient();
  const Bytes genuine = ReplyFor(client);
  Bytes forged = genuine;
  // The header and the size stay genuine, so IsReply lets the datagram through and only the MAC
  // tells it apart.
  std::fill(forged.begin() + handshakeHeaderLen, forged.end(), 0x5a);

  ASSERT_TRUE(client.IsReply(forged));
  EXPECT_EQ(client.VerifyReply(forged), ErrHandshakeAuthFail);
  // Unlike Finish, VerifyReply must leave the PSK in place, or the genuine reply could not be
  // checked afterwards.
  EXPECT_FALSE(client.psk().empty());

  ASSERT_FALSE(client.VerifyReply(genuine));
  auto session = client.Finish(genuine);
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  EXPECT_EQ((*session)->ID(), kSessionID);
}

TEST(Handshake, ServerChecksTheHello) {
  ServerHandshaker server = NewServer();
  ClientHandshaker client = NewClient();
  Bytes hello = client.Hello();

  Bytes tampered = hello;
  // Byte 500 falls inside the public key. Accept checks the MAC itself, so a caller that skips
  // VerifyHello still gets the refusal.
  tampered[500] ^= 1;
  EXPECT_EQ(server.VerifyHello(tampered), ErrHandshakeAuthFail);
  EXPECT_EQ(server.Accept(tampered, 1).error(), ErrHandshakeAuthFail);
  EXPECT_EQ(server.VerifyHello(Bytes(hello.begin(), hello.end() - 1)), ErrHandshakeMalformed);

  // Another PSK means other magics, so the hello fails on its first two bytes and the error is not
  // the one for a wrong MAC.
  Bytes otherPsk = Psk();
  otherPsk[0] ^= 1;
  EXPECT_EQ(NewServer(otherPsk).VerifyHello(hello), ErrProbeDetected);
  EXPECT_FALSE(server.IsHello(ReplyFor(client)));
}

}  // namespace
}  // namespace tamrel::protocol
