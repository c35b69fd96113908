// The TLS carrier's client hello, caught on loopback from many connections:
// the browser's JA4 on every one, the browser's shuffled extension order, and
// the fields that JA4 sorts or leaves away but a closer look would see.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/netip.h"
#include "transport/conn/tcp.h"
#include "transport/tls/tests/ja4.h"
#include "transport/tls/tls_client.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::uint16_t>;
using testsupport::ClientHello;

// Chrome 133 on a socket that offers only HTTP/1.1.
constexpr std::string_view kChromeJA4 = "t13d1515h1_8daaf6152771_0a20fe35d3a5";
constexpr int kConnections = 20;
// Bounds a wait that only a broken client or harness reaches.
constexpr auto kWait = 2s;

constexpr std::uint16_t kExtPadding = 0x0015;
constexpr std::uint16_t kExtPreSharedKey = 0x0029;
constexpr std::uint16_t kExtALPSOld = 0x4469;
constexpr std::uint16_t kExtALPS = 0x44cd;
constexpr std::uint16_t kGroupX25519MLKEM768 = 0x11ec;
constexpr std::uint16_t kGroupX25519 = 0x001d;

// A loopback listener that takes a client's first TLS record, however many
// reads it arrives in, and hangs up.
class HelloCatcher {
 public:
  HelloCatcher() : listener_(ListenTCP(*base::ParseAddrPort("127.0.0.1:0")).value()) {}
  ~HelloCatcher() { base::IgnoreError(listener_->Close(), "the test is over either way"); }

  base::Result<Bytes> Catch(std::string_view serverName) {
    auto raw = DialTCPWithOptions(listener_->Addr().String(), kWait);
    if (!raw) return base::Fail(raw.error());
    auto client = NewBrowserLikeTLSClient(std::move(*raw), serverName);
    if (!client) return base::Fail(client.error());
    if (base::Error err = (*client)->SetDeadline(std::chrono::steady_clock::now() + kWait)) return base::Fail(err);
    std::jthread handshake([&] {
      base::IgnoreError((*client)->Handshake(), "the catcher hangs up after the hello, so this always fails");
    });
    return FirstRecord();
  }

 private:
  base::Result<Bytes> FirstRecord() {
    if (base::Error err = listener_->SetDeadline(std::chrono::steady_clock::now() + kWait)) return base::Fail(err);
    auto conn = listener_->Accept();
    if (!conn) return base::Fail(conn.error());
    if (base::Error err = (*conn)->SetReadDeadline(std::chrono::steady_clock::now() + kWait)) return base::Fail(err);
    Bytes record(5);
    if (base::Error err = ReadFull(**conn, record)) return base::Fail(err);
    record.resize(5 + base::Uint16(&record[3]));
    if (base::Error err = ReadFull(**conn, std::span(record).subspan(5))) return base::Fail(err);
    if (base::Error err = (*conn)->Close()) return base::Fail(err);
    return record;
  }

  std::unique_ptr<TCPListener> listener_;
};

class BrowserHelloTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HelloCatcher catcher;
    for (int i = 0; i < kConnections; ++i) {
      auto record = catcher.Catch("tunnel.test");
      ASSERT_TRUE(record) << record.error().Message();
      auto hello = testsupport::ParseClientHello(*record);
      ASSERT_TRUE(hello) << hello.error().Message();
      hellos_.push_back(std::move(*hello));
    }
  }
  static void TearDownTestSuite() { hellos_.clear(); }
  void SetUp() override { ASSERT_EQ(hellos_.size(), static_cast<std::size_t>(kConnections)); }

  static std::vector<ClientHello> hellos_;
};

std::vector<ClientHello> BrowserHelloTest::hellos_;

TEST_F(BrowserHelloTest, EveryHelloHasTheBrowsersJA4) {
  std::set<std::string> fingerprints;
  for (const ClientHello& hello : hellos_) fingerprints.insert(testsupport::JA4(hello));
  EXPECT_EQ(fingerprints, std::set<std::string>{std::string(kChromeJA4)});
}

TEST_F(BrowserHelloTest, ExtensionOrderDiffersBetweenConnections) {
  std::set<Values> orders;
  for (const ClientHello& hello : hellos_) orders.insert(testsupport::WithoutGREASE(hello.ExtensionTypes()));
  EXPECT_GE(orders.size(), 2u) << "the browser shuffles its extensions on every connection";
}

TEST_F(BrowserHelloTest, FieldsTheFingerprintLeavesOut) {
  for (std::size_t i = 0; i < hellos_.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    const ClientHello& hello = hellos_[i];
    ASSERT_GE(hello.extensions.size(), 2u);
    EXPECT_TRUE(testsupport::IsGREASE(hello.extensions.front().type));
    EXPECT_EQ(hello.extensions.front().data, Bytes{});
    EXPECT_TRUE(testsupport::IsGREASE(hello.extensions.back().type));
    EXPECT_EQ(hello.extensions.back().data, Bytes{0});

    ASSERT_EQ(hello.keyShares.size(), 3u);
    EXPECT_TRUE(testsupport::IsGREASE(hello.keyShares[0].group));
    EXPECT_EQ(hello.keyShares[0].keyLength, 1u);
    EXPECT_EQ(hello.keyShares[1].group, kGroupX25519MLKEM768);
    EXPECT_EQ(hello.keyShares[1].keyLength, 1216u);
    EXPECT_EQ(hello.keyShares[2].group, kGroupX25519);
    EXPECT_EQ(hello.keyShares[2].keyLength, 32u);

    for (std::uint16_t absent : {kExtPadding, kExtPreSharedKey, kExtALPSOld, kExtALPS}) {
      EXPECT_FALSE(hello.Has(absent)) << "extension " << absent;
    }
    ASSERT_TRUE(hello.echPayloadLength.has_value()) << "no encrypted_client_hello";
    EXPECT_TRUE(std::set<std::size_t>({144, 176, 208, 240}).contains(*hello.echPayloadLength))
        << *hello.echPayloadLength;
    EXPECT_EQ(hello.alpn, std::vector<std::string>{"http/1.1"});
    EXPECT_EQ(hello.serverName, "tunnel.test");
  }
}

TEST(BrowserHelloServerNameTest, SentForAHostNameOnly) {
  struct Case {
    const char* serverName;
    bool sent;
  };
  const Case cases[] = {{"tunnel.test", true}, {"127.0.0.1", false}, {"::1", false}};
  HelloCatcher catcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverName);
    auto record = catcher.Catch(c.serverName);
    ASSERT_TRUE(record) << record.error().Message();
    auto hello = testsupport::ParseClientHello(*record);
    ASSERT_TRUE(hello) << hello.error().Message();
    EXPECT_EQ(hello->Has(testsupport::kExtServerName), c.sent);
    EXPECT_EQ(hello->serverName.has_value(), c.sent);
  }
}

}  // namespace
}  // namespace tamrel::transport
