#include "cmd/tamrel-winclient/session/run_state_codec.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testsupport/file_text.h"
#include "cmd/tamrel-winclient/session/state_json_writer.h"
#include "cmd/tamrel-winclient/session/tests/run_state_fixture.h"
#include "cmd/tamrel-winclient/session/tests/scoped_time_zone.h"

namespace tamrel::winclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::runningRecord;

constexpr const char* kLocalPath = "/var/lib/tamrel/state.json";
constexpr const char* kSharedPath = "C:\\ProgramData\\Tamrel\\winclient\\state.json";

const winLeaseProtector kNoProtector;

std::string marshalled(const WinRunState& state, const char* path = kLocalPath,
                       const winLeaseProtector& protect = kNoProtector) {
  auto bytes = marshalWinRunState(path, state, protect);
  EXPECT_TRUE(bytes) << bytes.error().Message();
  return bytes.value_or("");
}


TEST(RunStateCodec, LargestCountersRoundTripExactlyWithTheirMirrors) {
  testsupport::ScopedTimeZone zone("XXX-02");
  WinRunState state = runningRecord();
  std::string bytes = marshalled(state);
  EXPECT_THAT(bytes, HasSubstr("\"session_id\": 18446744073709551615,"));
  EXPECT_THAT(bytes, HasSubstr("\"session_id_decimal\": \"18446744073709551615\""));
  EXPECT_THAT(bytes, HasSubstr("\"bytes_in\": 9007199254740993,"));
  EXPECT_THAT(bytes, HasSubstr("\"bytes_in_decimal\": \"9007199254740993\""));
  auto loaded = parseWinRunState(bytes);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, state);
}

TEST(RunStateCodec, GoldenFileByteForByte) {
  testsupport::ScopedTimeZone zone("XXX-02");
  std::string golden = base::testsupport::ReadFileText(std::string(TAMREL_SESSION_TESTDATA) + "/state_golden.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(marshalled(runningRecord()), golden);
  auto loaded = parseWinRunState(golden);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, runningRecord());
}

TEST(RunStateCodec, AnEmptyRecordWritesOnlyTheKeysThatAreAlwaysThere) {
  testsupport::ScopedTimeZone zone("XXX-02");
  EXPECT_EQ(marshalled(WinRunState{}), R"({
  "pid": 0,
  "started_at": "0001-01-01T00:00:00Z",
  "updated_at": "0001-01-01T00:00:00Z",
  "server": "",
  "adapter": "",
  "address_cidr": "",
  "routes": null,
  "mtu": 0,
  "pin_network": {
    "gateway": "",
    "interface": "",
    "index": 0,
    "fingerprint": ""
  },
  "session_id": 0,
  "virtual_ip": "",
  "state": "",
  "bytes_in": 0,
  "bytes_out": 0,
  "session_id_decimal": "0",
  "bytes_in_decimal": "0",
  "bytes_out_decimal": "0"
})");
}

TEST(RunStateCodec, TheCarrierIsWrittenOnlyWhileRunning) {
  struct Case {
    const char* state;
    bool written;
  };
  const Case cases[] = {{"starting", false}, {"connected", false}, {"running", true},
                        {"Running", false},  {"stopped", false},   {"error", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    WinRunState state = runningRecord();
    state.State = c.state;
    std::string bytes = marshalled(state);
    EXPECT_EQ(bytes.find("\"transport\"") != std::string::npos, c.written);
    auto loaded = parseWinRunState(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Transport, c.written ? state.Transport : "");
  }
}

TEST(RunStateCodec, TheSharedDirectoryGetsOnlyTheProtectedLeaseReference) {
  std::string protectedOwner;
  std::string protectedRef;
  winLeaseProtector protect = [&](std::string_view owner, std::string_view ref) -> base::Result<base::Bytes> {
    protectedOwner = owner;
    protectedRef = ref;
    return base::Bytes{0xde, 0xad, 0xbe, 0xef};
  };
  WinRunState state = runningRecord();
  std::string bytes = marshalled(state, kSharedPath, protect);
  EXPECT_EQ(protectedOwner, state.OwnerToken);
  EXPECT_EQ(protectedRef, state.LeaseRef);
  EXPECT_THAT(bytes, Not(HasSubstr("\"lease_ref\"")));
  EXPECT_THAT(bytes, HasSubstr("\"lease_ref_dpapi_v1\": \"3q2+7w==\",\n  \"api_base\": \"https://api.tamrel.app\",\n"
                               "  \"session_id_decimal\""));

  auto failing = [](std::string_view, std::string_view) -> base::Result<base::Bytes> {
    return base::Fail(base::NewError("protection refused"));
  };
  auto refused = marshalWinRunState(kSharedPath, state, failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "protection refused");
}

TEST(RunStateCodec, BothLeaseFormsAtOnceAreRefusedForTheSharedDirectory) {
  bool asked = false;
  winLeaseProtector protect = [&](std::string_view, std::string_view) -> base::Result<base::Bytes> {
    asked = true;
    return base::Bytes{1};
  };
  WinRunState state = runningRecord();
  state.LeaseRefDPAPIV1 = {1, 2, 3};
  auto refused = marshalWinRunState(kSharedPath, state, protect);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), errWinLeaseRefConflict));
  EXPECT_EQ(refused.error().Message(), "Windows settlement reference has conflicting formats");
  EXPECT_FALSE(asked);

  WinRunState plain = runningRecord();
  auto unprotected = marshalWinRunState(kSharedPath, plain, kNoProtector);
  ASSERT_FALSE(unprotected);
  EXPECT_TRUE(base::Is(unprotected.error(), errWinLeaseProtectorMissing));

  // A private directory keeps what the record holds.
  auto loaded = parseWinRunState(marshalled(state, kLocalPath, protect));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->LeaseRef, state.LeaseRef);
  EXPECT_EQ(loaded->LeaseRefDPAPIV1, state.LeaseRefDPAPIV1);
  EXPECT_FALSE(asked);
}

TEST(RunStateCodec, EachMirrorMustBeTheExactDecimalOfItsNumber) {
  struct Case {
    const char* document;
    bool loads;
  };
  const Case cases[] = {
      {R"({"bytes_in": 5, "bytes_in_decimal": "05"})", false},
      {R"({"bytes_in": 5})", true},
      {R"({"bytes_in": 5, "bytes_in_decimal": "5"})", true},
      {R"({"bytes_in": 5, "bytes_in_decimal": null})", true},
      {R"({"bytes_in": 5, "bytes_in_decimal": "+5"})", false},
      {R"({"bytes_out": 0, "bytes_out_decimal": "0"})", true},
      {R"({"bytes_out_decimal": ""})", false},
      {R"({"session_id": 18446744073709551615, "session_id_decimal": "18446744073709551616"})", false},
      {R"({"session_id": 1, "session_id_decimal": " 1"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto loaded = parseWinRunState(c.document);
    EXPECT_EQ(loaded.has_value(), c.loads);
    if (!loaded) {
      EXPECT_TRUE(base::Is(loaded.error(), errWinStateMirrorMismatch));
      EXPECT_EQ(loaded.error().Message(), "tamrel/winclient: 状态文件的遥测字段不一致");
    }
  }
}

TEST(RunStateCodec, TheReaderIgnoresLetterCaseAndUnknownKeys) {
  auto loaded = parseWinRunState(R"({
    "PID": 7, "Exe": "a.exe", "Pin_Network": {"GATEWAY": "192.168.1.1", "Index": 3},
    "OWNED_ROUTES": [{"Prefix": "10.0.0.0/8", "METRIC": 5}, null],
    "Routes": ["1.0.0.0/8"], "routes": ["2.0.0.0/8"],
    "Updated_At": "2026-12-31T16:35:29+02:00", "unknown": {"deep": [1, {"pid": 9}]},
    "lease_ref_dpapi_v1": "3q2+7w==", "Api_Base": "https://api.example"
  })");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->PID, 7);
  EXPECT_EQ(loaded->Exe, "a.exe");
  EXPECT_EQ(loaded->PinNetwork, (networkIdentity{.Gateway = "192.168.1.1", .Index = 3}));
  ASSERT_EQ(loaded->OwnedRoutes.size(), 2u);
  EXPECT_EQ(loaded->OwnedRoutes[0], (ownedWinRoute{.Prefix = "10.0.0.0/8", .Metric = 5}));
  EXPECT_EQ(loaded->OwnedRoutes[1], ownedWinRoute{});
  EXPECT_EQ(loaded->Routes, std::vector<std::string>{"2.0.0.0/8"});
  EXPECT_EQ(loaded->UpdatedAt, testsupport::wallTime(1798727729));
  EXPECT_EQ(loaded->LeaseRefDPAPIV1, (base::Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(loaded->APIBase, "https://api.example");
  EXPECT_EQ(loaded->StartedAt, base::WallTime{});
}

TEST(RunStateCodec, ADocumentThatDoesNotReadIsCorruptAndSaysWhy) {
  struct Case {
    const char* document;
    const char* why;
  };
  const Case cases[] = {
      {"", "parse error"},
      {R"({"pid": 1} x)", "parse error"},
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {R"({"pid": 2147483648})", "\"pid\" is not an integer from -2147483648 to 2147483647"},
      {R"({"pid": "7"})", "\"pid\" is not an integer"},
      {R"({"session_id": -1})", "\"session_id\" is not an integer from 0"},
      {R"({"bytes_in": 1.0})", "\"bytes_in\" is not an integer"},
      {R"({"mtu": 1e3})", "\"mtu\" is not an integer"},
      {R"({"started_at": "yesterday"})", "\"started_at\" is not an RFC 3339 time"},
      {R"({"routes": "10.0.0.0/8"})", "\"routes\" is not a list of strings"},
      {R"({"dns_original": [1]})", "\"dns_original\" is not a string"},
      {R"({"dns_changed": "true"})", "\"dns_changed\" is not true or false"},
      {R"({"pin_network": []})", "\"pin_network\" is not an object"},
      {R"({"owned_routes": [{"index": "3"}]})", "\"index\" is not an integer"},
      {R"({"lease_ref_dpapi_v1": "***"})", "\"lease_ref_dpapi_v1\": illegal base64 data"},
      {R"({"bytes_out_decimal": 5})", "\"bytes_out_decimal\" is not a string"},
      {"{\"exe\": \"\xff\"}", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto loaded = parseWinRunState(c.document);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(base::Is(loaded.error(), errWinStateCorrupt));
    EXPECT_THAT(loaded.error().Message(), ::testing::StartsWith("tamrel/winclient: 状态文件损坏: "));
    EXPECT_THAT(loaded.error().Message(), HasSubstr(c.why));
  }
}

TEST(RunStateCodec, StringsAreSafeForHTMLAndAlwaysValidUTF8) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"Stra\xc3\x9f" "e \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"Stra\xc3\x9f" "e \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // an overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a UTF-16 surrogate
      {"\xe6\x97", R"("\ufffd\ufffd")"},          // cut short
      {std::string("a\0b", 3), R"("a\u0000b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedJSON(c.text), c.quoted) << c.quoted;

  WinRunState state;
  state.Exe = "<\xff>";
  auto loaded = parseWinRunState(marshalled(state));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Exe, "<\xef\xbf\xbd>");
}

}  // namespace
}  // namespace tamrel::winclient
