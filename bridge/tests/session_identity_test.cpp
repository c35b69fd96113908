// The identity message's bytes, and how a session reports and repeats it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/tests/session_fixture.h"

namespace tamrel::bridge::sessiontest {
namespace {

base::Bytes Bytes(std::initializer_list<std::string_view> pieces) {
  base::Bytes out;
  for (std::string_view piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

TEST(SessionIdentityTest, MessageBytes) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string_view user, userName, clientType, lease;
    base::Bytes want;
  };
  const std::vector<Case> cases = {
      {"no lease: no trailing separator", "u1", "Alice", "windows", "",
       Bytes({"\x02"sv, "u1"sv, "\0"sv, "Alice"sv, "\0"sv, "windows"sv})},
      {"one-byte lease", "u1", "Alice", "windows", "L",
       Bytes({"\x02"sv, "u1"sv, "\0"sv, "Alice"sv, "\0"sv, "windows"sv, "\0"sv, "L"sv})},
      {"empty user name: two separators meet", "dev-7", "", "windows", "lease-9",
       Bytes({"\x02"sv, "dev-7"sv, "\0\0"sv, "windows"sv, "\0"sv, "lease-9"sv})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = identityMessage(c.user, c.userName, c.clientType, c.lease);
    ASSERT_TRUE(message) << message.error().Message();
    EXPECT_EQ(*message, c.want);
  }
  EXPECT_EQ(identityMessage("u1", "Alice", "windows", "")->size(), 17u);
  EXPECT_EQ(identityMessage("u1", "Alice", "windows", "L")->size(), 19u);
}

TEST(SessionIdentityTest, FieldHoldingNULIsRefused) {
  using namespace std::string_view_literals;
  const std::vector<std::vector<std::string_view>> cases = {
      {"u\0" "1"sv, "Alice", "windows", ""},
      {"u1", "Al\0ice"sv, "windows", ""},
      {"u1", "Alice", "win\0"sv, ""},
      {"u1", "Alice", "windows", "\0L"sv},
  };
  for (const auto& f : cases) {
    auto message = identityMessage(f[0], f[1], f[2], f[3]);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), ErrIdentityFieldNUL);
  }
}

// The identity goes out when reported and again after every second beat,
// counted from the session's start; a refused report neither replaces the
// stored identity nor sends anything.
TEST(SessionIdentityTest, ReportedOnceThenAfterEveryEvenBeat) {
  struct Case {
    const char* name;
    int reportAfterBeat;
    std::vector<std::size_t> identitiesAfterBeat;  // [k]: identities seen once beat k went
  };
  const std::vector<Case> cases = {
      {"reported before the first beat", 0, {1, 1, 2, 2, 3}},
      {"reported after the third beat", 3, {0, 0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    BeatGate gate;
    ServerOnLoopback peer(AssigningVIP());
    std::shared_ptr<Bridge> bridge = OpenOverUDP(peer, clock, gate);
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(gate.AwaitFirstGap());
    std::uint64_t sent = 1;  // the beat at the start
    // The server counts a payload before it records an identity in it.
    auto seen = [&](std::size_t identities) {
      return Eventually([&] {
               return peer.server->PayloadsReceived() >= sent && peer.server->Identities().size() >= identities;
             }) &&
             peer.server->PayloadsReceived() == sent && peer.server->Identities().size() == identities;
    };
    for (int beat = 0; beat < static_cast<int>(c.identitiesAfterBeat.size()); ++beat) {
      if (beat > 0) {
        ASSERT_TRUE(gate.Release());
        sent += (beat > c.reportAfterBeat && beat % identResendEvery == 0) ? 2 : 1;
      }
      if (beat == c.reportAfterBeat) {
        ASSERT_FALSE(bridge->ReportIdentityWithLease("u1", "Alice", "windows", ""));
        ++sent;
        EXPECT_EQ(bridge->ReportIdentityWithLease(std::string_view("u\0x", 3), "Mallory", "windows", ""),
                  ErrIdentityFieldNUL);
      }
      EXPECT_TRUE(seen(c.identitiesAfterBeat[beat])) << "after beat " << beat;
    }
    for (const testpeers::IdentityMessage& identity : peer.server->Identities()) {
      EXPECT_EQ(identity.raw, identityMessage("u1", "Alice", "windows", "").value());
    }
  }
}

}  // namespace
}  // namespace tamrel::bridge::sessiontest
