#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/entry_candidates.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::bridge {
namespace {

using Entries = std::vector<EntryCandidate>;

TEST(NormalizeEntryCandidate, AcceptsAndRefusesByEveryRule) {
  struct Case {
    std::string name;
    std::string host;
    std::int64_t port;
    std::string protocol;
    EntryCandidate want;            // when accepted
    const base::Error* refusal;     // when refused
  };
  const std::string longest = std::string(251, 'a') + ".b";  // 253 characters
  const Case cases[] = {
      // Hosts.
      {"name", "edge.example.com", 443, "udp", {"edge.example.com", 443, "udp"}, nullptr},
      {"name keeps its letter case", "Edge.Example.COM", 443, "tls", {"Edge.Example.COM", 443, "tls"}, nullptr},
      {"single character", "a", 1, "tcp", {"a", 1, "tcp"}, nullptr},
      {"underscore and hyphen inside", "a_b-c.d", 1, "tcp", {"a_b-c.d", 1, "tcp"}, nullptr},
      {"253 characters", longest, 1, "tcp", {longest, 1, "tcp"}, nullptr},
      {"254 characters", "x" + longest, 1, "tcp", {}, &ErrInvalidEntryHost},
      {"ASCII white space trimmed", " \t edge.example.com\r\n", 443, "udp", {"edge.example.com", 443, "udp"}, nullptr},
      {"Unicode white space trimmed", "\u00a0edge.example.com\u3000", 443, "udp", {"edge.example.com", 443, "udp"},
       nullptr},
      {"IPv4 literal", "203.0.113.7", 443, "udp", {"203.0.113.7", 443, "udp"}, nullptr},
      {"empty", "", 443, "udp", {}, &ErrInvalidEntryHost},
      {"only white space", "  ", 443, "udp", {}, &ErrInvalidEntryHost},
      {"leading hyphen", "-edge.example.com", 443, "udp", {}, &ErrInvalidEntryHost},
      {"trailing hyphen", "edge.example.com-", 443, "udp", {}, &ErrInvalidEntryHost},
      {"trailing dot", "edge.example.com.", 443, "udp", {}, &ErrInvalidEntryHost},
      {"inner space", "edge example.com", 443, "udp", {}, &ErrInvalidEntryHost},
      {"non-ASCII letter", "bücher.example", 443, "udp", {}, &ErrInvalidEntryHost},
      {"host with a port", "edge.example.com:443", 443, "udp", {}, &ErrInvalidEntryHost},
      {"path character", "edge.example.com/x", 443, "udp", {}, &ErrInvalidEntryHost},
      // IPv6 literals.
      {"IPv6 lower-cased", "2001:DB8::A", 443, "udp", {"2001:db8::a", 443, "udp"}, nullptr},
      {"IPv6 kept as written, not canonicalised", "2001:0db8:0:0::1", 443, "udp", {"2001:0db8:0:0::1", 443, "udp"},
       nullptr},
      {"IPv6 trimmed", " ::1 ", 443, "tcp", {"::1", 443, "tcp"}, nullptr},
      {"IPv4-mapped IPv6", "::FFFF:192.0.2.1", 443, "udp", {"::ffff:192.0.2.1", 443, "udp"}, nullptr},
      {"IPv6 with zone, zone lower-cased", "fe80::1%ETH0", 443, "udp", {"fe80::1%eth0", 443, "udp"}, nullptr},
      {"IPv6 in brackets", "[2001:db8::1]", 443, "udp", {}, &ErrInvalidEntryHost},
      {"IPv4 with port", "203.0.113.7:443", 443, "udp", {}, &ErrInvalidEntryHost},
      {"colon in a name", "edge:example", 443, "udp", {}, &ErrInvalidEntryHost},
      {"IPv6 with empty zone", "fe80::1%", 443, "udp", {}, &ErrInvalidEntryHost},
      // Ports.
      {"lowest port", "a.b", 1, "udp", {"a.b", 1, "udp"}, nullptr},
      {"highest port", "a.b", 65535, "udp", {"a.b", 65535, "udp"}, nullptr},
      {"port 0", "a.b", 0, "udp", {}, &ErrInvalidEntryPort},
      {"negative port", "a.b", -443, "udp", {}, &ErrInvalidEntryPort},
      {"port 65536", "a.b", 65536, "udp", {}, &ErrInvalidEntryPort},
      {"port past 32 bits that wraps to 443", "a.b", (std::int64_t{1} << 32) + 443, "udp", {}, &ErrInvalidEntryPort},
      // Protocol words.
      {"empty word is auto", "a.b", 8443, "", {"a.b", 8443, "auto"}, nullptr},
      {"blank word is auto", "a.b", 8443, " \t", {"a.b", 8443, "auto"}, nullptr},
      {"auto", "a.b", 1, "AUTO", {"a.b", 1, "auto"}, nullptr},
      {"udp trimmed and lowered", "a.b", 1, " UDP ", {"a.b", 1, "udp"}, nullptr},
      {"tcp", "a.b", 1, "Tcp", {"a.b", 1, "tcp"}, nullptr},
      {"tls", "a.b", 1, "tls", {"a.b", 1, "tls"}, nullptr},
      {"ws", "a.b", 1, "WS", {"a.b", 1, "ws"}, nullptr},
      {"quic", "a.b", 1, "quic\n", {"a.b", 1, "quic"}, nullptr},
      {"wss with a DNS name", "Edge.Example.com", 443, " WSS", {"Edge.Example.com", 443, "wss"}, nullptr},
      {"unknown word", "a.b", 1, "http", {}, &ErrInvalidEntryProtocol},
      {"inner space", "a.b", 1, "u dp", {}, &ErrInvalidEntryProtocol},
      {"word with a suffix", "a.b", 1, "wss2", {}, &ErrInvalidEntryProtocol},
      // The secure WebSocket host check, its own errors as they are.
      {"wss to an IPv4 literal", "203.0.113.7", 443, "wss", {}, &transport::ErrWSSRequiresDomain},
      {"wss to an IPv6 literal", "2001:db8::1", 443, "wss", {}, &transport::ErrWSSRequiresDomain},
      {"wss to a name without a dot", "localhost", 443, "wss", {}, &transport::ErrWSSRequiresDomain},
      {"wss to a label with an underscore", "edge_1.example.com", 443, "wss", {}, &transport::ErrWSSInvalidDomain},
      {"ws to a label with an underscore", "edge_1.example.com", 80, "ws", {"edge_1.example.com", 80, "ws"}, nullptr},
      // The first failing rule decides.
      {"bad host before bad port", "-a", 0, "nope", {}, &ErrInvalidEntryHost},
      {"bad port before bad word", "a.b", 0, "nope", {}, &ErrInvalidEntryPort},
      {"bad word before the wss check", "1.2.3.4", 1, "wss!", {}, &ErrInvalidEntryProtocol},
  };
  for (const Case& c : cases) {
    auto got = normalizeEntryCandidate(c.host, c.port, c.protocol);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(got) << c.name;
      // Plain texts: the caller adds its own prefix.
      EXPECT_EQ(got.error(), *c.refusal) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    // Normalising twice changes nothing: the dialler normalises again.
    auto again = normalizeEntryCandidate(got->Host, got->Port, got->Protocol);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *got) << c.name;
  }
}

TEST(NormalizeEntryCandidate, ErrorTextsArePlain) {
  EXPECT_EQ(ErrInvalidEntryHost.Message(), "invalid host");
  EXPECT_EQ(ErrInvalidEntryPort.Message(), "invalid port");
  EXPECT_EQ(ErrInvalidEntryProtocol.Message(), "invalid protocol");
  EXPECT_EQ(ErrTooManyEntryCandidates.Message(), "too many entry candidates");
  EXPECT_EQ(ErrInsecureCandidateAfterWSS.Message(), "insecure candidate after wss");
}

// n candidates "hN.example.com":443 with the given word.
Entries Numbered(std::size_t n, const std::string& protocol) {
  Entries out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back({fmt::format("h{}.example.com", i), 443, protocol});
  return out;
}

TEST(ValidateEntries, NormalisesInOrderAndReportsTheFirstFailure) {
  struct Case {
    std::string name;
    Entries list;
    Entries want;
    bool wantSecure;
    const base::Error* refusal;
  };
  Entries sixteen = Numbered(16, "udp");
  Entries seventeenBad = Numbered(17, "wss");
  seventeenBad[0].Port = 0;  // the count is checked before any entry
  seventeenBad[16].Protocol = "udp";
  const Case cases[] = {
      {"empty", {}, {}, false, nullptr},
      {"no wss", {{" a.example ", 1, "UDP"}, {"b.example", 2, ""}}, {{"a.example", 1, "udp"}, {"b.example", 2, "auto"}},
       false, nullptr},
      {"weaker words before wss, wss after wss",
       {{"a.example", 1, "udp"}, {"b.example.com", 443, "WSS"}, {"c.example.com", 443, "wss"}},
       {{"a.example", 1, "udp"}, {"b.example.com", 443, "wss"}, {"c.example.com", 443, "wss"}}, true, nullptr},
      {"only wss", {{"b.example.com", 443, "wss"}}, {{"b.example.com", 443, "wss"}}, true, nullptr},
      {"sixteen", sixteen, sixteen, false, nullptr},
      {"seventeen", Numbered(17, "udp"), {}, false, &ErrTooManyEntryCandidates},
      {"seventeen, count checked first", seventeenBad, {}, false, &ErrTooManyEntryCandidates},
      {"udp after wss", {{"b.example.com", 443, "wss"}, {"a.example", 1, "udp"}}, {}, false,
       &ErrInsecureCandidateAfterWSS},
      {"auto after wss", {{"b.example.com", 443, "wss"}, {"a.example", 1, ""}}, {}, false,
       &ErrInsecureCandidateAfterWSS},
      {"first failure wins: port before host",
       {{"a.example", 1, "udp"}, {"b.example", 0, "udp"}, {"-c", 1, "udp"}}, {}, false, &ErrInvalidEntryPort},
      {"first failure wins: wss host before a later insecure entry",
       {{"203.0.113.7", 443, "wss"}, {"a.example", 1, "udp"}}, {}, false, &transport::ErrWSSRequiresDomain},
      {"first failure wins: insecure before a later bad host",
       {{"b.example.com", 443, "wss"}, {"a.example", 1, "udp"}, {"-c", 1, "wss"}}, {}, false,
       &ErrInsecureCandidateAfterWSS},
  };
  for (const Case& c : cases) {
    auto got = validateEntries(c.list);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.refusal) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->entries, c.want) << c.name;
    EXPECT_EQ(got->secure, c.wantSecure) << c.name;
  }
}

// A JSON array of n distinct items with the given word.
std::string NumberedJSON(std::size_t n, const std::string& protocol) {
  std::string out = "[";
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ",";
    out += fmt::format(R"({{"host":"h{}.example.com","port":443,"protocol":"{}"}})", i, protocol);
  }
  return out + "]";
}

TEST(ParseEntryCandidatesJSON, DecodesValidLists) {
  struct Case {
    std::string name;
    std::string text;
    Entries want;
  };
  const Case cases[] = {
      {"empty text", "", {}},
      {"blank text", " \t\r\n\u00a0", {}},
      {"empty array", " [ ] ", {}},
      {"one item", R"([{"host":"edge.example.com","port":443,"protocol":"wss"}])",
       {{"edge.example.com", 443, "wss"}}},
      {"order kept, normalised",
       R"([{"host":" A.example ","port":1,"protocol":" UDP "},{"host":"2001:DB8::1","port":2,"protocol":""}])",
       {{"A.example", 1, "udp"}, {"2001:db8::1", 2, "auto"}}},
      {"keys in any letter case", R"([{"HOST":"a.example","Port":7,"PROTOCOL":"tls"}])", {{"a.example", 7, "tls"}}},
      {"a later spelling of a key overrides", R"([{"host":"a.example","Host":"b.example","port":1,"PORT":2}])",
       {{"b.example", 2, "auto"}}},
      {"unknown keys ignored, whatever their value",
       R"([{"host":"a.example","port":1,"weight":[1,{"x":null}],"note":"\u00e9"}])", {{"a.example", 1, "auto"}}},
      {"missing protocol is auto", R"([{"host":"a.example","port":1}])", {{"a.example", 1, "auto"}}},
      {"null protocol is auto", R"([{"host":"a.example","port":1,"protocol":null}])", {{"a.example", 1, "auto"}}},
      {"-0 decodes as an integer, a later port overrides it", R"([{"host":"a.example","port":-0,"port":5}])",
       {{"a.example", 5, "auto"}}},
      {"equal after trimming and lower-casing: the first stays",
       R"([{"host":"a.example","port":443,"protocol":"UDP"},{"host":"b.example","port":1},)"
       R"({"host":" a.example","port":443,"protocol":"udp "}])",
       {{"a.example", 443, "udp"}, {"b.example", 1, "auto"}}},
      {"empty and auto words are the same word",
       R"([{"host":"a.example","port":1},{"host":"a.example","port":1,"protocol":"AUTO"}])",
       {{"a.example", 1, "auto"}}},
      {"IPv6 letter case is not a difference",
       R"([{"host":"2001:db8::a","port":1},{"host":"2001:DB8::A","port":1}])", {{"2001:db8::a", 1, "auto"}}},
      {"name letter case is a difference", R"([{"host":"a.example","port":1},{"host":"A.example","port":1}])",
       {{"a.example", 1, "auto"}, {"A.example", 1, "auto"}}},
      {"another port is a difference", R"([{"host":"a.example","port":1},{"host":"a.example","port":2}])",
       {{"a.example", 1, "auto"}, {"a.example", 2, "auto"}}},
      {"sixteen items", NumberedJSON(16, "udp"), [] {
         Entries e;
         for (int i = 1; i <= 16; ++i) e.push_back({fmt::format("h{}.example.com", i), 443, "udp"});
         return e;
       }()},
  };
  for (const Case& c : cases) {
    auto got = ParseEntryCandidatesJSON(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseEntryCandidatesJSON, RefusesBadLists) {
  struct Case {
    std::string name;
    std::string text;
    std::string wantText;
    const base::Error* cause;
  };
  const std::string notArray = "tamrel/bridge: entry_candidates must be a JSON array";
  const std::string overLimit = "tamrel/bridge: entry_candidates exceeds 16 entries";
  std::string seventeenWithDuplicate = NumberedJSON(16, "udp");
  seventeenWithDuplicate.insert(1, R"({"host":"h1.example.com","port":443,"protocol":"udp"},)");
  std::string seventeenWithNull = NumberedJSON(16, "udp");
  seventeenWithNull.insert(1, "null,");
  std::string seventeenWithWrongType = NumberedJSON(16, "udp");
  seventeenWithWrongType.insert(1, R"({"port":"443"},)");
  const Case cases[] = {
      // Not an array of objects, or a wrong value type anywhere.
      {"null", "null", notArray, &ErrEntryCandidatesNotArray},
      {"object", "{}", notArray, &ErrEntryCandidatesNotArray},
      {"string", R"("[]")", notArray, &ErrEntryCandidatesNotArray},
      {"not JSON", "entries: none", notArray, &ErrEntryCandidatesNotArray},
      {"cut short", R"([{"host":"a.example","port":1})", notArray, &ErrEntryCandidatesNotArray},
      {"text after the array", "[] []", notArray, &ErrEntryCandidatesNotArray},
      {"comment", "[] // none", notArray, &ErrEntryCandidatesNotArray},
      {"number item", "[1]", notArray, &ErrEntryCandidatesNotArray},
      {"string item", R"(["a.example:443"])", notArray, &ErrEntryCandidatesNotArray},
      {"array item", "[[]]", notArray, &ErrEntryCandidatesNotArray},
      {"port as text", R"([{"host":"a.example","port":"443"}])", notArray, &ErrEntryCandidatesNotArray},
      {"port with a fraction", R"([{"host":"a.example","port":443.0}])", notArray, &ErrEntryCandidatesNotArray},
      {"port with an exponent", R"([{"host":"a.example","port":4e2}])", notArray, &ErrEntryCandidatesNotArray},
      {"port past the signed range", R"([{"host":"a.example","port":9223372036854775808}])", notArray,
       &ErrEntryCandidatesNotArray},
      {"port below the signed range", R"([{"host":"a.example","port":-9223372036854775809}])", notArray,
       &ErrEntryCandidatesNotArray},
      {"port as bool", R"([{"host":"a.example","port":true}])", notArray, &ErrEntryCandidatesNotArray},
      {"host as number", R"([{"host":5,"port":1}])", notArray, &ErrEntryCandidatesNotArray},
      {"protocol as array", R"([{"host":"a.example","port":1,"Protocol":["udp"]}])", notArray,
       &ErrEntryCandidatesNotArray},
      {"wrong type after a good item", R"([{"host":"a.example","port":1},{"host":{}}])", notArray,
       &ErrEntryCandidatesNotArray},
      {"invalid UTF-8 in a string", "[{\"host\":\"a.example\",\"port\":1,\"note\":\"\xff\"}]", notArray,
       &ErrEntryCandidatesNotArray},
      // The item count, before the items are looked at.
      {"seventeen items", NumberedJSON(17, "udp"), overLimit, &ErrEntryCandidatesOverLimit},
      {"seventeen items, one a duplicate", seventeenWithDuplicate, overLimit, &ErrEntryCandidatesOverLimit},
      {"seventeen items, one null", seventeenWithNull, overLimit, &ErrEntryCandidatesOverLimit},
      {"seventeen items, one of a wrong type", seventeenWithWrongType, notArray, &ErrEntryCandidatesNotArray},
      // Single items, numbered from 1.
      {"null item", R"([{"host":"a.example","port":1},null])", "tamrel/bridge: invalid entry_candidates item 2",
       nullptr},
      {"port 0", R"([{"host":"a.example","port":0}])", "tamrel/bridge: invalid entry_candidates item 1: invalid port",
       &ErrInvalidEntryPort},
      {"port in range of int64 but not of ports", R"([{"host":"a.example","port":9223372036854775807}])",
       "tamrel/bridge: invalid entry_candidates item 1: invalid port", &ErrInvalidEntryPort},
      {"missing port", R"([{"host":"a.example"}])", "tamrel/bridge: invalid entry_candidates item 1: invalid port",
       &ErrInvalidEntryPort},
      {"null host", R"([{"host":null,"port":1}])", "tamrel/bridge: invalid entry_candidates item 1: invalid host",
       &ErrInvalidEntryHost},
      {"empty object", "[{}]", "tamrel/bridge: invalid entry_candidates item 1: invalid host", &ErrInvalidEntryHost},
      {"host in brackets", R"([{"host":"a.example","port":1},{"host":"[::1]","port":1}])",
       "tamrel/bridge: invalid entry_candidates item 2: invalid host", &ErrInvalidEntryHost},
      {"unknown word", R"([{"host":"a.example","port":1,"protocol":"h3"}])",
       "tamrel/bridge: invalid entry_candidates item 1: invalid protocol", &ErrInvalidEntryProtocol},
      {"wss to an IP literal", R"([{"host":"203.0.113.7","port":443,"protocol":"wss"}])",
       "tamrel/bridge: invalid entry_candidates item 1: wss requires a DNS domain", &transport::ErrWSSRequiresDomain},
      {"a bad item before a null one", R"([{"host":"a.example","port":0},null])",
       "tamrel/bridge: invalid entry_candidates item 1: invalid port", &ErrInvalidEntryPort},
      // The whole list, after the duplicates are gone: validateEntries' own texts.
      {"udp after wss",
       R"([{"host":"b.example.com","port":443,"protocol":"wss"},{"host":"a.example","port":1,"protocol":"udp"}])",
       "insecure candidate after wss", &ErrInsecureCandidateAfterWSS},
      {"wss, udp, the first wss again",
       R"([{"host":"b.example.com","port":443,"protocol":"wss"},{"host":"a.example","port":1,"protocol":"udp"},)"
       R"({"host":"b.example.com","port":443,"protocol":"WSS"}])",
       "insecure candidate after wss", &ErrInsecureCandidateAfterWSS},
  };
  for (const Case& c : cases) {
    auto got = ParseEntryCandidatesJSON(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.wantText) << c.name;
    if (c.cause != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.cause)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamrel::bridge
