// Entry labels as sessions and failure texts show them, and the failures
// that need no network: an empty key, a word no rung has.
#include <gtest/gtest.h>

#include "bridge/connect.h"
#include "bridge/rungs.h"

namespace tamrel::bridge {
namespace {

struct LabelCase {
  EntryCandidate candidate;
  std::string label;
};

TEST(EntryLabelTest, HostPortAndWord) {
  const LabelCase cases[] = {
      {{"203.0.113.7", 443, "wss"}, "203.0.113.7:443/wss"},
      {{"2001:db8::1", 8443, " TLS "}, "[2001:db8::1]:8443/tls"},
      {{"Edge.example", 8443, ""}, "Edge.example:8443/auto"},
      {{"edge.example", 53, "  "}, "edge.example:53/auto"},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(entryLabelOf(c.candidate), c.label) << c.candidate.Host;
}

TEST(ConnectRefusalTest, FailsBeforeAnyDial) {
  auto noKey = Connect("127.0.0.1:1", {});
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error(), ErrBridgePSKRequired);
  EXPECT_EQ(noKey.error().Message(), "tamrel/bridge: psk required");

  const std::uint8_t psk[] = {1};
  auto word = dial(base::Context::Background(), "quic", "127.0.0.1:1", psk, {}, false);
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().Message(), "tamrel/bridge: unsupported transport quic");
}

}  // namespace
}  // namespace tamrel::bridge
