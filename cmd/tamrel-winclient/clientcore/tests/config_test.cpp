/*
 * Follows a client configuration from JSON text to the form used for connecting. ParseConfig
 * decodes and then validates, MergeLeaseMaterial fills blanks from a lease, and
 * prepareConnectConfig validates again, settles the API base, session token and routes, and
 * refuses runs that lack a needed session. Failures come back as error values: some carry a
 * classified error with a code and display texts, others are plain messages, and the tests pin
 * which is which. The distinction between routes never set and routes set to an empty list matters
 * throughout.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {
namespace {

using Texts = std::vector<std::string>;

// Two separate fragments of this text are searched for in failure messages, so a partly quoted
// value is noticed as well.
constexpr const char* kSecretPSK = "s3cret-psk-DO-NOT-LEAK";

// Unknown keys are skipped whatever they hold, including nested objects and arrays.
TEST(ParseConfig, ReadsEveryKeyWithoutRegardToCase) {
  auto config = ParseConfig(R"({
    "Server": "edge.example:443", "PSK": "k", "adapter": "Tamrel", "ADDRESS": "10.7.0.2/24",
    "Dns": ["1.1.1.1", "8.8.8.8"], "routes": ["10.0.0.0/8"], "mTu": 1400, "user_id": "u1",
    "USER_NAME": "ann", "Api_Base": "https://cp.example", "session_TOKEN": "tok", "report_url": "https://r.example",
    "unknown": {"nested": [1, 2, {"x": null}]}
  })");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->Server, "edge.example:443");
  EXPECT_EQ(config->PSK, "k");
  EXPECT_EQ(config->Adapter, "Tamrel");
  EXPECT_EQ(config->Address, "10.7.0.2/24");
  EXPECT_EQ(config->DNS, (Texts{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(config->Routes, (Texts{"10.0.0.0/8"}));
  EXPECT_EQ(config->MTU, 1400);
  EXPECT_EQ(config->UserID, "u1");
  EXPECT_EQ(config->UserName, "ann");
  EXPECT_EQ(config->APIBase, "https://cp.example");
  EXPECT_EQ(config->SessionToken, "tok");
  EXPECT_EQ(config->ReportURL, "https://r.example");
}

// Values are applied in document order across all spellings of a key. With server a:1, Server b:1,
// server c:1 the field goes through a:1 and b:1 and ends as c:1. Collecting the keys in a sorted
// map first would lose that order.
TEST(ParseConfig, TheLastKeyMatchingAFieldWins) {
  struct Case {
    const char* json;
    const char* server;
  };
  const Case cases[] = {
      {R"({"server": "a:1", "SERVER": "b:1", "psk": "k"})", "b:1"},
      {R"({"SERVER": "a:1", "server": "b:1", "psk": "k"})", "b:1"},
      {R"({"server": "a:1", "server": "b:1", "psk": "k"})", "b:1"},
      // The exact key comes back last: its last value wins over the other spelling.
      {R"({"server": "a:1", "Server": "b:1", "server": "c:1", "psk": "k"})", "c:1"},
      {R"({"Server": "a:1", "server": "b:1", "Server": "c:1", "psk": "k"})", "c:1"},
      // A null leaves the field as it was.
      {R"({"server": "a:1", "Server": null, "psk": "k"})", "a:1"},
  };
  for (const Case& c : cases) {
    auto config = ParseConfig(c.json);
    ASSERT_TRUE(config) << c.json << ": " << config.error().Message();
    EXPECT_EQ(config->Server, c.server) << c.json;
  }
}

// The difference is used later: prepareConnectConfig adds a default route only when routes were
// never set. A null clears a list read earlier, unlike a null for server, which leaves the field
// alone. A null inside the list becomes an empty string.
TEST(ParseConfig, RoutesAbsentNullAndEmptyStayDistinct) {
  struct Case {
    const char* json;
    std::optional<Texts> routes;
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"routes": null})", std::nullopt},
      {R"({"routes": ["10.0.0.0/8"], "ROUTES": null})", std::nullopt},
      {R"({"routes": []})", Texts{}},
      {R"({"routes": ["10.0.0.0/8", null]})", Texts{"10.0.0.0/8", ""}},
  };
  for (const Case& c : cases) {
    auto config = ParseConfig(c.json);
    ASSERT_TRUE(config) << c.json << ": " << config.error().Message();
    EXPECT_EQ(config->Routes, c.routes) << c.json;
  }
}

// The spelling counts, not just the value: 1400.0 and 1e3 are whole numbers but are written as
// floating point, so they are refused. A null leaves the field at 0, which means not set.
TEST(ParseConfig, MTUIsOnlyAnIntegerThatFits) {
  struct Case {
    const char* mtu;
    std::optional<int> want;  // none: a type failure
  };
  const Case cases[] = {
      {"1400", 1400},
      {"0", 0},
      {"null", 0},
      {"1400.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1.4e3", std::nullopt},
      {"\"1400\"", std::nullopt},
      {"true", std::nullopt},
      {"[1400]", std::nullopt},
      {"2147483648", std::nullopt},   // int max + 1 must not wrap
      {"4294968696", std::nullopt},   // 2^32 + 1400 must not narrow to 1400
      {"-2147483649", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"100000000000000000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is spliced in raw, so a case with its own quotes becomes a JSON string and the
    // others stay bare tokens.
    std::string json = std::string(R"({"mtu": )") + c.mtu + "}";
    auto config = ParseConfig(json);
    if (c.want) {
      ASSERT_TRUE(config) << json << ": " << config.error().Message();
      EXPECT_EQ(config->MTU, *c.want) << json;
    } else {
      ASSERT_FALSE(config) << json;
      // The message names the key and the rule but not the offending value.
      EXPECT_EQ(config.error().Message(), R"(tamrel/winclient: 解析配置失败: type error: "mtu" must be an integer in int range)")
          << json;
    }
  }
  // A negative integer decodes and is then refused as an MTU.
  auto negative = ParseConfig(R"({"mtu": -1})");
  ASSERT_FALSE(negative);
  // This text lacks the parse-failure prefix because it comes from validation, after decoding has
  // succeeded.
  EXPECT_EQ(negative.error().Message(), "tamrel/winclient: mtu -1 非法（留空或 576..1500）");
}

// A document must be exactly one JSON object. A lone blank fails here, although completely empty
// input is accepted as the empty configuration.
TEST(ParseConfig, WrongTypesAndBadDocumentsFail) {
  const char* cases[] = {
      R"({"server": 1})",
      R"({"PSK": true})",
      R"({"dns": "1.1.1.1"})",
      R"({"dns": [1]})",
      R"({"routes": {"a": "b"}})",
      R"({"api_base": ["x"]})",
      R"([])",
      R"("text")",
      R"(null)",
      R"({"server": "a:1")",
      R"({} {})",
      " ",
  };
  for (const char* json : cases) {
    auto config = ParseConfig(json);
    ASSERT_FALSE(config) << json;
    EXPECT_TRUE(config.error().Message().starts_with("tamrel/winclient: 解析配置失败: ")) << config.error().Message();
    EXPECT_EQ(config.error().Causes().size(), 1u) << "the decoder's error stays attached: " << json;
    // Parse failures stay unclassified, unlike a breach of the PSK rule, which ParseConfig reports
    // with the code config_error.
    EXPECT_EQ(FindClassified(config.error()), nullptr) << json;
  }
}

// A configuration file holds the PSK: no failure text may quote it, whether
// the document is cut short after it, mistypes a field or breaks around it.
TEST(ParseConfig, FailureTextsNeverQuoteTheInput) {
  const std::string secret = kSecretPSK;
  // The secret appears as an unfinished string, as a complete value before a mistyped field or a
  // missing comma, as a key, as a bare token, inside an array, and just before a control
  // character. A JSON parser's own message may quote the text near the error, so passing it on
  // unchanged could reveal the PSK.
  const std::string documents[] = {
      R"({"server": "a:1", "psk": ")" + secret,
      R"({"server": "a:1", "psk": ")" + secret + R"(", "mtu": "x"})",
      R"({"server": "a:1", "psk": ")" + secret + R"(" "mtu": 1})",
      R"({")" + secret + R"(": 1, "psk": )" + secret + "}",
      R"({"psk": [")" + secret + R"(", 1]})",
      R"({")" + secret + R"(": )" + "\x01" + "}",
  };
  for (const std::string& document : documents) {
    auto config = ParseConfig(document);
    ASSERT_FALSE(config) << document;
    EXPECT_EQ(config.error().Message().find("s3cret"), std::string::npos) << config.error().Message();
    EXPECT_EQ(config.error().Message().find("DO-NOT"), std::string::npos) << config.error().Message();
  }
}

// No text at all gives default values and no error. Routes remain unset rather than empty.
TEST(ParseConfig, EmptyInputIsTheEmptyConfiguration) {
  auto config = ParseConfig("");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_TRUE(config->Server.empty());
  EXPECT_FALSE(config->Routes.has_value());
  EXPECT_EQ(config->MTU, 0);
}

// The JSON is well formed here; the failure comes from the rule that a PSK needs a node.
TEST(ParseConfig, ValidatesWhatItRead) {
  auto config = ParseConfig(R"({"psk": "k"})");
  ASSERT_FALSE(config);
  const classifiedError* classified = FindClassified(config.error());
  ASSERT_NE(classified, nullptr) << config.error().Message();
  EXPECT_EQ(classified->Code, "config_error");
}

// Node and PSK must be given together or not at all. Both are judged after trimming, so a node of
// a space and a tab with a PSK of one U+3000 counts as neither and passes.
TEST(Validate, PSKGoesWithAChosenNodeOnly) {
  struct Case {
    std::string name;
    Config config;
    const char* detail;  // null: valid
    const char* en;
  };
  const Case cases[] = {
      {"node and PSK", {.Server = "edge:443", .PSK = "k"}, nullptr, nullptr},
      {"neither", {}, nullptr, nullptr},
      {"blank node, blank PSK", {.Server = " \t", .PSK = "\u3000"}, nullptr, nullptr},
      {"node without PSK", {.Server = "edge:443"}, "直连缺少 PSK", "A PSK is required for a manually selected node."},
      {"node with a blank PSK", {.Server = "edge:443", .PSK = "  "}, "直连缺少 PSK",
       "A PSK is required for a manually selected node."},
      {"PSK without node", {.PSK = "k"}, "仅自选节点可指定 PSK", "A PSK may only be used with a manually selected node."},
      {"PSK with a blank node", {.Server = " ", .PSK = "k"}, "仅自选节点可指定 PSK",
       "A PSK may only be used with a manually selected node."},
      // The PSK rule is checked before the MTU.
      {"PSK rule first", {.PSK = "k", .MTU = 1}, "仅自选节点可指定 PSK",
       "A PSK may only be used with a manually selected node."},
  };
  for (const Case& c : cases) {
    base::Error err = c.config.Validate();
    // A null detail marks a valid case, where the returned error must be empty and there are no
    // texts to compare.
    if (c.detail == nullptr) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      continue;
    }
    const classifiedError* classified = FindClassified(err);
    ASSERT_NE(classified, nullptr) << c.name << ": " << err.Message();
    // Configuration faults use the TUN permission kind, whose category is "local", so the code and
    // not the kind tells them apart from a real permission failure.
    EXPECT_EQ(classified->Kind, guiFailTunPermission) << c.name;
    EXPECT_EQ(classified->Code, "config_error") << c.name;
    EXPECT_EQ(classified->Detail, c.detail) << c.name;
    EXPECT_EQ(classified->En, c.en) << c.name;
  }
}

// Zero means not set and is allowed; otherwise both ends of 576..1500 are included. Values just
// outside each end, 575 and 1501, catch a comparison that is off by one.
TEST(Validate, MTUIsZeroOrWithinBounds) {
  struct Case {
    int mtu;
    bool valid;
  };
  const Case cases[] = {{0, true},    {576, true},   {1500, true},    {575, false},
                        {1501, false}, {-1, false},  {-576, false},   {2147483647, false}};
  for (const Case& c : cases) {
    base::Error err = Config{.MTU = c.mtu}.Validate();
    EXPECT_EQ(!err, c.valid) << c.mtu << ": " << err.Message();
    if (!c.valid) {
      EXPECT_EQ(err.Message(), "tamrel/winclient: mtu " + std::to_string(c.mtu) + " 非法（留空或 576..1500）");
      // An MTU failure is a plain error, so callers looking for a classified one find none.
      EXPECT_EQ(FindClassified(err), nullptr);
    }
  }
}

// Fields holding only white space count as blank. The lease has no say over routes or MTU, which
// carry over from the configuration.
TEST(MergeLeaseMaterial, FillsOnlyBlankFieldsTheLeaseSupplies) {
  const LeaseMaterial material{.ServerAddr = "lease:443",
                               .PSK = "lease-psk",
                               .DNSServers = {"9.9.9.9"},
                               .ReportURL = "https://report.example"};
  // Routes are set but empty here, so the merge must return an empty list and not an unset one.
  const Config blank{.Server = " ", .PSK = "\t", .Routes = Texts{}, .MTU = 1400, .ReportURL = "  "};
  Config merged = blank.MergeLeaseMaterial(material);
  EXPECT_EQ(merged.Server, "lease:443");
  EXPECT_EQ(merged.PSK, "lease-psk");
  EXPECT_EQ(merged.DNS, Texts{"9.9.9.9"});
  EXPECT_EQ(merged.ReportURL, "https://report.example");
  EXPECT_EQ(merged.Routes, Texts{});
  EXPECT_EQ(merged.MTU, 1400);
  EXPECT_EQ(blank.Server, " ") << "the configuration itself is left as it was";

  const Config set{.Server = "mine:1", .PSK = "mine", .DNS = {"1.1.1.1"}, .ReportURL = "https://mine.example"};
  // A value the user has set beats the lease, and the DNS list is kept whole rather than joined
  // with the lease's servers.
  Config kept = set.MergeLeaseMaterial(material);
  EXPECT_EQ(kept.Server, "mine:1");
  EXPECT_EQ(kept.PSK, "mine");
  EXPECT_EQ(kept.DNS, Texts{"1.1.1.1"});
  EXPECT_EQ(kept.ReportURL, "https://mine.example");
}

// Overrides the production base and supplies a fake session loader, so the tests can see both the
// prepared configuration and whether the saved session was looked up at all.
class PrepareConnectConfigTest : public ::testing::Test {
 protected:
  static constexpr const char* kProduction = "https://cp.test.example";
  static constexpr const char* kStateDir = "/state/dir";

  // A saved session for base, and a record of the directory it was asked for.
  savedSessionLoader SessionFor(std::string base, std::string token = "saved-token") {
    // Base and token are captured by value because the parameters are gone by the time the loader
    // runs. It also writes to the fixture through this, so it must not outlive the test.
    return [this, base, token](const std::string& stateDir) -> std::optional<savedSession> {
      askedDir_ = stateDir;
      return savedSession{.APIBase = base, .Token = token};
    };
  }

  // Returns an empty classified error on success or when none is in the chain, so a wrong outcome
  // shows up as a failed comparison instead of a null dereference. The reference can point into
  // the result's error, so the result has to stay alive while it is used.
  static const classifiedError& ClassifiedOf(const base::Result<Config>& result) {
    static const classifiedError none{};
    if (result) return none;
    const classifiedError* classified = FindClassified(result.error());
    return classified ? *classified : none;
  }

  scopedBuiltinOverride production_{builtinSetting::productionAPIBase, kProduction};
  // Stays empty until the loader is called, which lets a test prove that the saved session was not
  // read.
  std::optional<std::string> askedDir_;
};

// With a node and PSK of its own the run needs no lease. The API base therefore stays empty and is
// not replaced by the production default.
TEST_F(PrepareConnectConfigTest, ChosenNodeNeedsNoSessionAndKeepsItsBase) {
  auto prepared = prepareConnectConfig(Config{.Server = "edge:443", .PSK = "k"}, kStateDir);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->APIBase, "");
  EXPECT_EQ(prepared->SessionToken, "");
  EXPECT_FALSE(prepared->Routes.has_value()) << "no default route for a chosen node";
}

TEST_F(PrepareConnectConfigTest, LeaseRunOnProductionWithoutSessionIsRefused) {
  // An empty base, a blank one and other spellings of the production address all lead to the same
  // refusal. The token is only white space, so it counts as missing after trimming, and no session
  // loader is passed.
  for (const char* base : {"", "  ", kProduction, "HTTPS://CP.TEST.EXAMPLE/"}) {
    auto prepared = prepareConnectConfig(Config{.APIBase = base, .SessionToken = " \t "}, kStateDir);
    ASSERT_FALSE(prepared) << base;
    const classifiedError& classified = ClassifiedOf(prepared);
    EXPECT_EQ(classified.Kind, guiFailAuth) << base;
    EXPECT_EQ(classified.Code, "member_session_required") << base;
    EXPECT_EQ(classified.Detail, "连接需要有效会员会话");
    EXPECT_EQ(classified.En, "Sign in with the tamrel-winclient login command, then connect again.");
    EXPECT_EQ(classified.Zh, "請先使用 tamrel-winclient login 指令登入，再重新連線。");
  }
}

// The empty configuration means production, so a session saved for another address must not be
// used: its token would go to a service that did not issue it. The separate code lets the user be
// told why a saved sign-in is not enough.
TEST_F(PrepareConnectConfigTest, SessionSavedForAnotherBaseIsForeign) {
  auto prepared = prepareConnectConfig(Config{}, kStateDir, SessionFor("https://elsewhere.example"));
  ASSERT_FALSE(prepared);
  const classifiedError& classified = ClassifiedOf(prepared);
  EXPECT_EQ(classified.Kind, guiFailAuth);
  EXPECT_EQ(classified.Code, "member_session_foreign_api");
  EXPECT_EQ(classified.En, "Your saved sign-in belongs to a different Tamrel service. Sign in again to continue.");
  EXPECT_EQ(classified.Zh, "已儲存的登入屬於另一個 Tamrel 服務。請重新登入後繼續。");
  EXPECT_EQ(askedDir_, kStateDir);
}

TEST_F(PrepareConnectConfigTest, SessionSavedForTheSameBaseSuppliesTheToken) {
  // The saved base differs in case, port and slash yet names the same origin, so the token is
  // accepted. The prepared base is the built-in spelling, not the saved one.
  auto prepared = prepareConnectConfig(Config{}, kStateDir, SessionFor("https://CP.test.example:443/"));
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->SessionToken, "saved-token");
  EXPECT_EQ(prepared->APIBase, kProduction);
  EXPECT_EQ(prepared->Routes, Texts{"0.0.0.0/0"});
}

// The saved session belongs to another service and would cause a refusal if it were read. Success
// with the trimmed token shows that a given token settles the matter first.
TEST_F(PrepareConnectConfigTest, AGivenTokenIsTrimmedAndTheSavedSessionNotRead) {
  auto prepared = prepareConnectConfig(Config{.SessionToken = "  given \n"}, kStateDir,
                                       SessionFor("https://elsewhere.example"));
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->SessionToken, "given");
  EXPECT_FALSE(askedDir_.has_value());
}

// Outside production a missing token is no error, and the token saved for elsewhere is not
// borrowed either.
TEST_F(PrepareConnectConfigTest, AnotherControlPlaneNeedsNoSession) {
  auto prepared = prepareConnectConfig(Config{.APIBase = "https://127.0.0.1:8443"}, kStateDir,
                                       SessionFor("https://elsewhere.example"));
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->SessionToken, "");
  EXPECT_EQ(prepared->APIBase, "https://127.0.0.1:8443");
}

TEST_F(PrepareConnectConfigTest, RoutesNeverSetGetTheDefaultRouteAndSetOnesStay) {
  struct Case {
    const char* json;
    Texts routes;
  };
  const Case cases[] = {
      {R"({"session_token": "t"})", {"0.0.0.0/0"}},
      {R"({"session_token": "t", "routes": []})", {}},
      {R"({"session_token": "t", "routes": ["10.0.0.0/8"]})", {"10.0.0.0/8"}},
  };
  for (const Case& c : cases) {
    auto config = ParseConfig(c.json);
    ASSERT_TRUE(config) << c.json << ": " << config.error().Message();
    auto prepared = prepareConnectConfig(*config, kStateDir);
    ASSERT_TRUE(prepared) << c.json << ": " << prepared.error().Message();
    EXPECT_EQ(prepared->Routes, c.routes) << c.json;
  }
}

// The saved session would match production, so only the missing PSK can stop this run. Validation
// comes before the session lookup, and the loader is not called.
TEST_F(PrepareConnectConfigTest, AnInvalidConfigurationFailsFirst) {
  auto prepared = prepareConnectConfig(Config{.Server = "edge:443"}, kStateDir, SessionFor(kProduction));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(ClassifiedOf(prepared).Code, "config_error");
  EXPECT_FALSE(askedDir_.has_value());
}

}  // namespace
}  // namespace tamrel::winclient
