#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/connect_options.h"

namespace tamrel::bridge {
namespace {

using Entries = std::vector<EntryCandidate>;

TEST(ConnectOptions, DefaultsGiveTheMainLadderOfUDPTLSOn443AndTCP) {
  const connectOptions o = applyConnectOptions({});
  EXPECT_EQ(defaultTLSPort, 443);
  EXPECT_EQ(o.tlsPort, defaultTLSPort);
  EXPECT_EQ(o.wsPort, 0);
  EXPECT_EQ(o.quicPort, 0);
  EXPECT_TRUE(o.entries.empty());
  EXPECT_FALSE(o.userSelected);
  EXPECT_FALSE(o.probeRungs);
}

TEST(ConnectOptions, AppliedInTheOrderGiven) {
  const Entries a = {{"a.example", 1, "udp"}, {"b.example", 2, "tcp"}};
  const Entries b = {{"c.example.com", 443, "wss"}};
  struct Case {
    std::string name;
    std::vector<ConnectOption> options;
    Entries wantEntries;
    bool wantUserSelected;
  };
  const Case cases[] = {
      {"entries", {WithEntryCandidates(a)}, a, false},
      {"the later list replaces the earlier", {WithEntryCandidates(a), WithEntryCandidates(b)}, b, false},
      {"an empty list clears an earlier one", {WithEntryCandidates(a), WithEntryCandidates({})}, {}, false},
      {"user selected", {WithUserSelected()}, {}, true},
      // The options only record; Connect decides that userSelected wins.
      {"user selected keeps the entries", {WithEntryCandidates(a), WithUserSelected()}, a, true},
      {"entries after user selected", {WithUserSelected(), WithEntryCandidates(b)}, b, true},
      {"an empty option is skipped", {WithEntryCandidates(a), ConnectOption{}}, a, false},
  };
  for (const Case& c : cases) {
    const connectOptions o = applyConnectOptions(c.options);
    EXPECT_EQ(o.entries, c.wantEntries) << c.name;
    EXPECT_EQ(o.userSelected, c.wantUserSelected) << c.name;
    // No option reaches the ports or the probe.
    EXPECT_EQ(o.tlsPort, defaultTLSPort) << c.name;
    EXPECT_EQ(o.wsPort, 0) << c.name;
    EXPECT_EQ(o.quicPort, 0) << c.name;
    EXPECT_FALSE(o.probeRungs) << c.name;
  }
}

// The caller's list may change after the option was made (the lease is
// renewed while a dial waits); the option keeps what it was given.
TEST(ConnectOptions, EntryCandidatesAreCopied) {
  Entries list = {{"a.example", 1, "udp"}};
  const ConnectOption option = WithEntryCandidates(list);
  list[0].Host = "changed.example";
  list.push_back({"b.example", 2, "tcp"});
  const std::vector<ConnectOption> options = {option};
  EXPECT_EQ(applyConnectOptions(options).entries, (Entries{{"a.example", 1, "udp"}}));
  // The same option applied twice gives the same list again.
  EXPECT_EQ(applyConnectOptions(options).entries, (Entries{{"a.example", 1, "udp"}}));
}

}  // namespace
}  // namespace tamrel::bridge
