// Connect with entry candidates: the order they are tried in, when the main
// ladder follows, what a failed list reports, and the secure WebSocket
// entry's certificate check. Every case has a main-ladder server that would
// answer over UDP at once, so reaching the ladder shows in its hello count.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/ladder_fixture.h"

namespace tamrel::bridge::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Nothing resolves in the namespace, so entries naming these fail at once.
constexpr const char* kNowhere = "nowhere.invalid";
constexpr const char* kNowhereSecure = "nowhere.tamrel.test";

struct FailingListCase {
  const char* name;
  std::function<std::vector<EntryCandidate>(std::uint16_t serverPort)> entries;
  std::string expectedText;
  base::Error expectedCause;  // empty: none to look for
};

class FailingEntryListTest : public LadderTest, public ::testing::WithParamInterface<FailingListCase> {};

TEST_P(FailingEntryListTest, FailsWithoutReachingTheLadder) {
  const FailingListCase& c = GetParam();
  const std::uint16_t port = serveUDP();

  auto bridge = Connect(loopbackAddress(port), kPSK, {WithEntryCandidates(c.entries(port))});
  ASSERT_FALSE(bridge);
  EXPECT_THAT(bridge.error().Message(), ::testing::MatchesRegex(c.expectedText));
  if (c.expectedCause) {
    EXPECT_TRUE(base::Is(bridge.error(), c.expectedCause));
  }
  EXPECT_EQ(server().HellosSeen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FailingEntryListTest,
    ::testing::Values(
        FailingListCase{"SecureListNeverFallsBack",
                        [](std::uint16_t) {
                          return std::vector<EntryCandidate>{{kNowhere, 1, "udp"},
                                                             {kNowhereSecure, 443, "wss"},
                                                             {kNowhereSecure, 8443, "WSS"}};
                        },
                        "tamrel/bridge: entry#1 nowhere\\.invalid:1/udp [^;]+; "
                        "entry#2 nowhere\\.tamrel\\.test:443/wss [^;]+; "
                        "entry#3 nowhere\\.tamrel\\.test:8443/wss [^;]+",
                        {}},
        FailingListCase{"WeakerEntryAfterSecureFailsBeforeDialling",
                        [](std::uint16_t port) {
                          return std::vector<EntryCandidate>{{kNowhereSecure, 443, "wss"}, {"127.0.0.1", port, "udp"}};
                        },
                        "tamrel/bridge: invalid entry candidates: insecure candidate after wss",
                        ErrInsecureCandidateAfterWSS},
        FailingListCase{"InvalidEntryFailsBeforeDialling",
                        [](std::uint16_t port) {
                          return std::vector<EntryCandidate>{{"127.0.0.1", port, "udp"}, {"127.0.0.1", 0, "udp"}};
                        },
                        "tamrel/bridge: invalid entry candidates: invalid port", ErrInvalidEntryPort}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConnectingListCase {
  const char* name;
  std::function<std::vector<EntryCandidate>(std::uint16_t serverPort)> entries;
  bool userSelected;
  bool echoesMuted;            // a probing rung fails against a muted server
  std::string connectedEntry;  // "%d" stands for the server's port
};

class ConnectingEntryListTest : public LadderTest, public ::testing::WithParamInterface<ConnectingListCase> {};

TEST_P(ConnectingEntryListTest, ConnectsWhereTheListSays) {
  const ConnectingListCase& c = GetParam();
  server({.muteEchoes = c.echoesMuted});
  const std::uint16_t port = serveUDP();
  std::vector<ConnectOption> options{WithEntryCandidates(c.entries(port))};
  if (c.userSelected) options.push_back(WithUserSelected());
  LogCapture log;

  auto bridge = Connect(loopbackAddress(port), kPSK, std::move(options));
  ASSERT_TRUE(bridge) << bridge.error().Message();
  std::string label = c.connectedEntry;
  if (auto at = label.find("%d"); at != std::string::npos) label.replace(at, 2, std::to_string(port));
  EXPECT_EQ((*bridge)->ConnectedEntry(), label);
  EXPECT_EQ((*bridge)->Stats().Transport, "udp");
  const std::string landing = label.empty() ? "tamrel/bridge: 建连落点 主梯 " : "tamrel/bridge: 建连落点 " + label;
  EXPECT_THAT(log.Lines(), ::testing::Contains(landing));
  EXPECT_TRUE((*bridge)->Stop().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ConnectingEntryListTest,
    ::testing::Values(
        ConnectingListCase{"SecondEntryConnects",
                           [](std::uint16_t port) {
                             return std::vector<EntryCandidate>{{kNowhere, 1, "tcp"}, {"127.0.0.1", port, " UDP"}};
                           },
                           false, false, "entry#2 127.0.0.1:%d/udp"},
        ConnectingListCase{"FailedEntriesFallBackToTheLadder",
                           [](std::uint16_t port) {
                             return std::vector<EntryCandidate>{{kNowhere, port, "udp"}, {kNowhere, port, "tls"}};
                           },
                           false, false, ""},
        ConnectingListCase{"UserSelectedIgnoresEvenInvalidEntriesAndDoesNotProbe",
                           [](std::uint16_t port) {
                             return std::vector<EntryCandidate>{{"127.0.0.1", port, "udp"}, {"[::1]", 0, "smtp"}};
                           },
                           true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecureEntryCase {
  const char* name;
  bool trustTestCA;
};

class SecureEntryTest : public LadderTest, public ::testing::WithParamInterface<SecureEntryCase> {};

TEST_P(SecureEntryTest, VerifiesTheServerAgainstTrustedRoots) {
  const SecureEntryCase& c = GetParam();
  const std::uint16_t wssPort = serveWSS();
  const std::uint16_t mainPort = serveUDP();
  std::optional<testpeers::TrustedCA> trust;
  if (c.trustTestCA) trust.emplace(wssCAFile());

  auto bridge = Connect(loopbackAddress(mainPort), kPSK,
                        {WithEntryCandidates({{std::string(testpeers::wssTestName), wssPort, "wss"}})});
  const std::string label = fmt::format("entry#1 {}:{}/wss", testpeers::wssTestName, wssPort);
  if (c.trustTestCA) {
    ASSERT_TRUE(bridge) << bridge.error().Message();
    EXPECT_EQ((*bridge)->Stats().Transport, "wss");
    EXPECT_EQ((*bridge)->ConnectedEntry(), label);
    EXPECT_EQ((*bridge)->RemoteEndpoint(), loopbackAddress(wssPort));
    EXPECT_TRUE((*bridge)->Stop().ok());
  } else {
    ASSERT_FALSE(bridge);
    EXPECT_THAT(bridge.error().Message(), StartsWith("tamrel/bridge: " + label + " "));
    EXPECT_THAT(bridge.error().Message(), HasSubstr("certificate"));
  }
  EXPECT_EQ(server().HellosSeen(), c.trustTestCA ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Roots, SecureEntryTest,
                         ::testing::Values(SecureEntryCase{"TestCATrusted", true},
                                           SecureEntryCase{"TestCANotTrusted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel::bridge::testing
