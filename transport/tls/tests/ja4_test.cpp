// The JA4 function against FoxIO's worked examples and the rules of its
// first part, and the client hello parser on hellos built here: every field
// read back, and every truncation or overrun refused.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "transport/tls/tests/ja4.h"

namespace tamrel::transport::testsupport {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::uint16_t>;

ClientHello HelloWith(Values ciphers, const Values& extensionTypes, Values sigalgs, std::vector<std::string> alpn) {
  ClientHello hello;
  hello.legacyVersion = 0x0303;
  hello.supportedVersions = {0x0304, 0x0303};
  hello.ciphers = std::move(ciphers);
  for (std::uint16_t type : extensionTypes) hello.extensions.push_back({type, {}});
  hello.signatureAlgorithms = std::move(sigalgs);
  hello.alpn = std::move(alpn);
  return hello;
}

// FoxIO's example hello: its ciphers and extensions in the order sent.
const Values kExampleCiphers = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9,
                                0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
const Values kExampleExtensions = {0x001b, 0x0000, 0x0033, 0x0010, 0x4469, 0x0017, 0x002d, 0x000d,
                                   0x0005, 0x0023, 0x0012, 0x002b, 0xff01, 0x000b, 0x000a, 0x0015};
const Values kExampleSigalgs = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601};

ClientHello ExampleHello() { return HelloWith(kExampleCiphers, kExampleExtensions, kExampleSigalgs, {"h2"}); }

TEST(JA4Test, FoxIOWorkedExamples) {
  Values greasedCiphers = kExampleCiphers;
  greasedCiphers.insert(greasedCiphers.begin(), 0x4a4a);
  Values greasedExtensions = kExampleExtensions;
  greasedExtensions.insert(greasedExtensions.begin(), 0x0a0a);
  greasedExtensions.push_back(0xfafa);
  Values reordered = kExampleExtensions;
  std::ranges::reverse(reordered);
  struct Case {
    const char* name;
    ClientHello hello;
    const char* ja4;
  };
  const Case cases[] = {
      {"with signature algorithms", HelloWith(kExampleCiphers, kExampleExtensions, kExampleSigalgs, {"h2", "http/1.1"}),
       "t13d1516h2_8daaf6152771_e5627efa2ab1"},
      {"without signature algorithms", HelloWith(kExampleCiphers, kExampleExtensions, {}, {"h2", "http/1.1"}),
       "t13d1516h2_8daaf6152771_6d807ffa2a79"},
      {"GREASE anywhere changes nothing", HelloWith(greasedCiphers, greasedExtensions, kExampleSigalgs, {"h2"}),
       "t13d1516h2_8daaf6152771_e5627efa2ab1"},
      {"extension order changes nothing", HelloWith(kExampleCiphers, reordered, kExampleSigalgs, {"h2"}),
       "t13d1516h2_8daaf6152771_e5627efa2ab1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JA4(c.hello), c.ja4);
  }
}

TEST(JA4Test, SignatureAlgorithmOrderCounts) {
  Values swapped = kExampleSigalgs;
  std::swap(swapped[0], swapped[1]);
  ClientHello hello = ExampleHello();
  hello.signatureAlgorithms = swapped;
  EXPECT_NE(JA4(hello), "t13d1516h2_8daaf6152771_e5627efa2ab1");
}

TEST(JA4Test, VersionIsTheHighestSupportedOneElseTheLegacyField) {
  struct Case {
    Values supportedVersions;
    const char* code;
  };
  const Case cases[] = {
      {{0x0303, 0x0304, 0x7a7a}, "13"},
      {{}, "12"},
      {{0x0302}, "11"},
      {{0x0301}, "10"},
      {{0x0300}, "s3"},
      {{0x0002}, "s2"},
      {{0xfeff}, "d1"},
      {{0xfefd}, "d2"},
      {{0xfefc}, "d3"},
      {{0x0305}, "00"},
      {{0x5a5a}, "12"},
  };
  for (const Case& c : cases) {
    ClientHello hello = ExampleHello();
    hello.supportedVersions = c.supportedVersions;
    EXPECT_EQ(JA4(hello).substr(1, 2), c.code) << ::testing::PrintToString(c.supportedVersions);
  }
}

TEST(JA4Test, ALPNIsTheFirstValuesEndsOrTheirHex) {
  auto bytes = [](std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); };
  struct Case {
    const char* name;
    std::vector<std::string> alpn;
    const char* code;
  };
  const Case cases[] = {
      {"h2", {"h2", "http/1.1"}, "h2"},
      {"http/1.1", {"http/1.1", "h2"}, "h1"},
      {"no values", {}, "00"},
      {"empty first value", {"", "h2"}, "00"},
      {"one character", {"x"}, "xx"},
      {"0xAB", {bytes({0xab})}, "ab"},
      {"0xAB 0xCD", {bytes({0xab, 0xcd})}, "ad"},
      {"0x30 0xAB", {bytes({0x30, 0xab})}, "3b"},
      {"0x30 0x31 0xAB 0xCD", {bytes({0x30, 0x31, 0xab, 0xcd})}, "3d"},
      {"0x30 0xAB 0xCD 0x31", {bytes({0x30, 0xab, 0xcd, 0x31})}, "01"},
  };
  for (const Case& c : cases) {
    ClientHello hello = ExampleHello();
    hello.alpn = c.alpn;
    EXPECT_EQ(JA4(hello).substr(8, 2), c.code) << c.name;
  }
}

TEST(JA4Test, TransportServerNameAndCounts) {
  EXPECT_EQ(JA4(ExampleHello(), JA4Transport::quic).substr(0, 10), "q13d1516h2");

  ClientHello unnamed = ExampleHello();
  std::erase_if(unnamed.extensions, [](const HelloExtension& e) { return e.type == kExtServerName; });
  EXPECT_EQ(JA4(unnamed), "t13i1515h2_8daaf6152771_e5627efa2ab1") << "the hash never held server_name";

  ClientHello crowded = ExampleHello();
  for (std::uint16_t v = 0x0100; v < 0x0200; ++v) crowded.ciphers.push_back(v);
  for (std::uint16_t v = 0x1000; v < 0x1100; ++v) crowded.extensions.push_back({v, {}});
  EXPECT_EQ(JA4(crowded).substr(0, 10), "t13d9999h2");
}

TEST(JA4Test, EmptyListsHashToZeros) {
  EXPECT_EQ(JA4(HelloWith({0x0a0a}, {0x0000, 0x0010, 0x1a1a}, kExampleSigalgs, {"h2"})),
            "t13d0002h2_000000000000_000000000000");
}

// A client hello on the wire, built field by field.
class HelloBuilder {
 public:
  HelloBuilder& Cipher(std::uint16_t c) {
    ciphers_.push_back(c);
    return *this;
  }
  HelloBuilder& Extension(std::uint16_t type, const Bytes& data) {
    U16(extensions_, type);
    Vector16(extensions_, data);
    return *this;
  }
  Bytes Record() const {
    Bytes body;
    U16(body, 0x0303);
    body.insert(body.end(), 32, 0x11);  // random
    Vector8(body, Bytes(32, 0x22));     // session id
    Bytes ciphers;
    for (std::uint16_t c : ciphers_) U16(ciphers, c);
    Vector16(body, ciphers);
    Vector8(body, {0});  // compression: null only
    Vector16(body, extensions_);
    Bytes record = {kRecordHandshake, 0x03, 0x01};
    U16(record, static_cast<std::uint16_t>(body.size() + 4));
    record.push_back(kHandshakeClientHello);
    record.push_back(0);
    U16(record, static_cast<std::uint16_t>(body.size()));
    record.insert(record.end(), body.begin(), body.end());
    return record;
  }

  static void U16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  static void Vector8(Bytes& out, const Bytes& data) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  static void Vector16(Bytes& out, const Bytes& data) {
    U16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  static Bytes U16s(std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (std::uint16_t v : values) U16(out, v);
    return out;
  }
  static Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

 private:
  std::vector<std::uint16_t> ciphers_;
  Bytes extensions_;
};

Bytes SampleHello() {
  using B = HelloBuilder;
  Bytes sni;
  sni.push_back(0);  // host_name
  B::Vector16(sni, B::Text("tunnel.test"));
  Bytes sniList;
  B::Vector16(sniList, sni);
  Bytes alpn;
  B::Vector8(alpn, B::Text("http/1.1"));
  B::Vector8(alpn, B::Text("h2"));
  Bytes alpnList, sigalgs, versions;
  B::Vector16(alpnList, alpn);
  B::Vector16(sigalgs, B::U16s({0x0403, 0x0804}));
  B::Vector8(versions, B::U16s({0x3a3a, 0x0304, 0x0303}));
  Bytes shares;
  B::U16(shares, 0x2a2a);
  B::Vector16(shares, {0});
  B::U16(shares, 0x001d);
  B::Vector16(shares, Bytes(32, 7));
  Bytes keyShare;
  B::Vector16(keyShare, shares);
  Bytes ech = {0, 0x00, 0x01, 0x00, 0x01, 0x42};  // outer, HKDF-SHA256, AES-128-GCM, config 0x42
  B::Vector16(ech, Bytes(32, 3));
  B::Vector16(ech, Bytes(176, 4));
  return HelloBuilder()
      .Cipher(0x8a8a)
      .Cipher(0x1301)
      .Cipher(0xc02b)
      .Extension(0x9a9a, {})
      .Extension(kExtServerName, sniList)
      .Extension(kExtALPN, alpnList)
      .Extension(kExtSignatureAlgorithms, sigalgs)
      .Extension(kExtSupportedVersions, versions)
      .Extension(kExtKeyShare, keyShare)
      .Extension(kExtEncryptedClientHello, ech)
      .Extension(0xdada, {0})
      .Record();
}

TEST(JA4HelloParserTest, ReadsEveryFieldInOrder) {
  auto hello = ParseClientHello(SampleHello());
  ASSERT_TRUE(hello) << hello.error().Message();
  EXPECT_EQ(hello->legacyVersion, 0x0303);
  EXPECT_EQ(hello->ciphers, (Values{0x8a8a, 0x1301, 0xc02b}));
  EXPECT_EQ(hello->ExtensionTypes(), (Values{0x9a9a, 0x0000, 0x0010, 0x000d, 0x002b, 0x0033, 0xfe0d, 0xdada}));
  EXPECT_EQ(hello->extensions.back().data, Bytes{0});
  EXPECT_EQ(hello->serverName, "tunnel.test");
  EXPECT_EQ(hello->alpn, (std::vector<std::string>{"http/1.1", "h2"}));
  EXPECT_EQ(hello->signatureAlgorithms, (Values{0x0403, 0x0804}));
  EXPECT_EQ(hello->supportedVersions, (Values{0x3a3a, 0x0304, 0x0303}));
  ASSERT_EQ(hello->keyShares.size(), 2u);
  EXPECT_EQ(hello->keyShares[0].group, 0x2a2a);
  EXPECT_EQ(hello->keyShares[0].keyLength, 1u);
  EXPECT_EQ(hello->keyShares[1].group, 0x001d);
  EXPECT_EQ(hello->keyShares[1].keyLength, 32u);
  EXPECT_EQ(hello->echPayloadLength, 176u);
  EXPECT_EQ(JA4(*hello).substr(0, 10), "t13d0206h1");
}

TEST(JA4HelloParserTest, RefusesEveryTruncationAndOverrun) {
  const Bytes whole = SampleHello();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ParseClientHello(cut)) << "cut to " << size << " bytes";
  }
  Bytes trailing = whole;
  trailing.push_back(0);
  EXPECT_FALSE(ParseClientHello(trailing)) << "a byte after the record";

  // A length grown by one overruns what encloses it: the record, the
  // handshake, or a vector inside the hello. Offsets are of the low byte.
  constexpr std::size_t kSessionIdLength = 5 + 4 + 2 + 32;
  constexpr std::size_t kCipherListLength = kSessionIdLength + 1 + 32 + 1;
  constexpr std::size_t kExtensionsLength = kCipherListLength + 1 + 6 + 2 + 1;
  constexpr std::size_t kServerNameListLength = kExtensionsLength + 1 + 4 + 4 + 1;
  const std::pair<const char*, std::size_t> lengths[] = {
      {"record", 4},
      {"handshake", 8},
      {"session id", kSessionIdLength},
      {"cipher list", kCipherListLength},
      {"extensions", kExtensionsLength},
      {"server name list", kServerNameListLength},
  };
  for (const auto& [name, at] : lengths) {
    Bytes changed = whole;
    ++changed[at];
    EXPECT_FALSE(ParseClientHello(changed)) << name << " length";
  }
}

TEST(JA4HelloParserTest, RefusesWhatIsNotAClientHello) {
  Bytes alert = SampleHello();
  alert[0] = 21;
  EXPECT_FALSE(ParseClientHello(alert));
  Bytes serverHello = SampleHello();
  serverHello[5] = 2;
  EXPECT_FALSE(ParseClientHello(serverHello));
}

}  // namespace
}  // namespace tamrel::transport::testsupport
