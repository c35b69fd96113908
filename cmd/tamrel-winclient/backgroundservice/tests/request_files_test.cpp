#include "cmd/tamrel-winclient/backgroundservice/request_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/tests/shared_dir_fixture.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::kStateDir;
using testing::kUser;
using testing::kUserSid;
using testing::SharedDirTest;

constexpr std::string_view kID = "123e4567-e89b-42d3-a456-426614174000";
constexpr std::string_view kOwnerToken = "0123456789abcdef0123456789abcdef";

// The front end's request in its own form: compact, keys in ascending order.
const std::string kConnectRequest = std::string(R"({"action":"connect","api_base":"https://api.example",)") +
                                    R"("created_at":"2026-12-26T05:16:16.123Z","request_id":")" + std::string(kID) +
                                    R"(","session_token":"member-token"})";

const base::WallTime kCreatedAt = sys_days{2026y / 12 / 26} + 5h + 16min + 16s + 123ms;

// What the front end gives the file it writes: its user owns it and alone
// shares it with SYSTEM and Administrators.
std::string frontEndSddl(std::string_view sid) {
  const std::string user(sid);
  return "O:" + user + "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + user + ")";
}

// The fields of a parsed request, owner included, for comparing whole.
auto fieldsOf(const serviceRequestFile& request) {
  return std::tuple(request.RequestID, request.CreatedAt, request.Action, request.APIBase, request.SessionTok,
                    request.owner);
}

class ServiceRequestClaimTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    TAMREL_REQUIRE_ROOT();
  }

  std::vector<std::string> StateDirNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(kStateDir))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void ClearStateDir() const {
    for (const auto& entry : std::filesystem::directory_iterator(LinuxPath(kStateDir))) {
      std::filesystem::remove_all(entry.path());
    }
  }

  const std::string request_ = Path(kStateDir, serviceRequestFileName);
  const std::string claimed_ = request_ + std::string(serviceClaimedInfix) + std::string(kOwnerToken);
};

TEST_F(ServiceRequestClaimTest, TheWriterOfAFrontEndRequestIsTheRequester) {
  MakeFile(request_, kConnectRequest, frontEndSddl(kUserSid), kUser);

  auto claimed = claimServiceRequest(request_, claimed_);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().Message();
  serviceRequestFile expected{std::string(kID), kCreatedAt, "connect", "https://api.example", "member-token",
                              std::string(kUserSid)};
  EXPECT_EQ(fieldsOf(*claimed), fieldsOf(expected));
  base::Error check = checkServiceRequest(*claimed, kCreatedAt + 1s);
  EXPECT_FALSE(check) << check.Message();
  EXPECT_EQ(StateDirNames(), std::vector<std::string>{}) << "neither the request nor its claimed copy stays";
}

TEST_F(ServiceRequestClaimTest, ARefusedRequestIsDeletedAllTheSame) {
  const std::string elsewhere = Path(kStateDir, "elsewhere.json");
  const std::string withUsers = frontEndSddl(kUserSid) + "(A;;GR;;;BU)";
  struct Case {
    const char* name;
    std::function<void()> make;
    const base::Error& refusal;
    std::vector<std::string> left;  // what stays in the state directory
  } cases[] = {
      {"Users may read it", [&] { MakeFile(request_, kConnectRequest, withUsers, kUser); }, errUntrustedIPCFile, {}},
      {"a second name for the file",
       [&] {
         MakeFile(request_, kConnectRequest, frontEndSddl(kUserSid), kUser);
         ASSERT_EQ(link(LinuxPath(request_).c_str(), LinuxPath(elsewhere).c_str()), 0);
       },
       errUntrustedIPCFile,
       {"elsewhere.json"}},
      {"a symbolic link to a request",
       [&] {
         MakeFile(elsewhere, kConnectRequest, frontEndSddl(kUserSid), kUser);
         ASSERT_EQ(symlink(LinuxPath(elsewhere).c_str(), LinuxPath(request_).c_str()), 0);
       },
       errUntrustedIPCFile,
       {"elsewhere.json"}},
      {"one byte over the limit",
       [&] {
         std::string padded = kConnectRequest + std::string(maxServiceRequestBytes + 1 - kConnectRequest.size(), ' ');
         MakeFile(request_, padded, frontEndSddl(kUserSid), kUser);
       },
       errInvalidServiceRequest,
       {}},
      {"not an object", [&] { MakeFile(request_, "[]", frontEndSddl(kUserSid), kUser); }, errInvalidServiceRequest, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStateDir();
    c.make();
    auto claimed = claimServiceRequest(request_, claimed_);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_TRUE(base::Is(claimed.error(), c.refusal)) << claimed.error().Message();
    EXPECT_EQ(StateDirNames(), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(ReadText(elsewhere), kConnectRequest) << "only the claimed name is deleted";
    }
  }
}

TEST_F(ServiceRequestClaimTest, ARequestOfExactlyTheLimitIsRead) {
  std::string padded = kConnectRequest + std::string(maxServiceRequestBytes - kConnectRequest.size(), ' ');
  ASSERT_EQ(padded.size(), 65536u);
  MakeFile(request_, padded, frontEndSddl(kUserSid), kUser);
  auto claimed = claimServiceRequest(request_, claimed_);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().Message();
  EXPECT_EQ(claimed->SessionTok, "member-token");
}

TEST_F(ServiceRequestClaimTest, NoRequestFileClaimsNothing) {
  auto claimed = claimServiceRequest(request_, claimed_);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_TRUE(base::Is(claimed.error(), errNoServiceRequest));
  EXPECT_EQ(claimed.error().Message(), "no service request");
}

TEST_F(ServiceRequestClaimTest, AClaimedCopyLeftBehindDoesNotBlockTheNextRequest) {
  MakeFile(claimed_, "stale", frontEndSddl(kUserSid), kUser);
  MakeFile(request_, kConnectRequest, frontEndSddl(kUserSid), kUser);
  auto claimed = claimServiceRequest(request_, claimed_);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().Message();
  EXPECT_EQ(claimed->RequestID, kID);
  EXPECT_EQ(StateDirNames(), std::vector<std::string>{});
}

TEST(ServiceRequestID, OnlyTheLowerCaseCanonicalFormPasses) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {std::string(kID), true},
      {"00000000-0000-0000-0000-000000000000", true},  // no version or variant check
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"123E4567-e89b-42d3-a456-426614174000", false},  // upper-case hex digit
      {"123e4567-e89b-42d3-a456-42661417400A", false},
      {"123e456-7e89b-42d3-a456-426614174000", false},  // dashes moved
      {"123e4567e-89b-42d3-a456-426614174000", false},
      {"123e4567-e89b-42d3-a456a-42661417400", false},
      {"123e4567-e89b-42d3-a456-42661417400", false},    // 35 characters
      {"123e4567-e89b-42d3-a456-4266141740000", false},  // 37 characters
      {"123e4567e89b42d3a456426614174000", false},       // no dashes
      {"123e4567-e89b-42d3-a456-42661417400g", false},   // not hexadecimal
      {"123e4567-e89b-42d3-a456-4266141740-0", false},   // a fifth dash in a group
      {"{23e4567-e89b-42d3-a456-42661417400}", false},
      {"123e4567 e89b 42d3 a456 426614174000", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validServiceRequestID(c.text), c.valid) << c.text;
  }
}

TEST(ServiceRequestParse, KeysMatchWithoutRegardToCaseAndTheLastOneWins) {
  struct Case {
    const char* name;
    std::string bytes;
    serviceRequestFile expected;
  } cases[] = {
      {"the front end's form", kConnectRequest,
       {std::string(kID), kCreatedAt, "connect", "https://api.example", "member-token", ""}},
      {"keys in any case",
       R"({"Request_ID":"id","CREATED_AT":"2026-12-26T07:16:16.123+02:00","Action":"disconnect"})",
       {"id", kCreatedAt, "disconnect", "", "", ""}},
      {"the last of several matches, in the order of the file",
       R"({"Action":"first","action":"second","ACTION":"third","api_base":"a","API_BASE":"b"})",
       {"", {}, "third", "b", "", ""}},
      {"an exact repetition after another spelling",
       R"({"action":"first","Action":"second","action":"third"})",
       {"", {}, "third", "", "", ""}},
      {"letters that fold onto ASCII ones: the long s and the Kelvin sign",
       "{\"\xC5\xBF" "ession_to\xE2\x84\xAA" "en\":\"folded\",\"session_token2\":1}",
       {"", {}, "", "", "folded", ""}},
      {"unknown keys with any value",
       R"({"extra":[1,{"action":"nested"}],"n":null,"deep":{"a":{"b":[]}},"action":"connect"})",
       {"", {}, "connect", "", "", ""}},
      {"no created_at is the zero time", R"({"action":"connect"})", {"", {}, "connect", "", "", ""}},
      {"an empty object", "{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseServiceRequest(c.bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(fieldsOf(*parsed), fieldsOf(c.expected));
  }
}

TEST(ServiceRequestParse, AnythingButAnObjectOfStringsFails) {
  const char* cases[] = {
      "",
      "[]",
      R"("text")",
      "null",
      "1",
      "{",
      "{}{}",
      R"({"action":"connect"} x)",
      R"({"action":1})",
      R"({"ACTION":["connect"]})",
      R"({"request_id":null})",
      R"({"session_token":{"value":"t"}})",
      R"({"created_at":"yesterday"})",
      R"({"created_at":"2026-12-26 05:16:16Z"})",
      R"({"created_at":"2026-12-26T05:16:16"})",
      R"({"created_at":""})",
      "{\"action\":\"conn\xFF\"}",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    auto parsed = parseServiceRequest(bytes);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(base::Is(parsed.error(), errInvalidServiceRequest)) << parsed.error().Message();
  }
}

TEST(ServiceRequestCheck, IDActionAndAgeDecide) {
  const base::WallTime now = sys_days{2026y / 12 / 31} + 23h + 59min + 58s;
  const serviceRequestFile connect{std::string(kID), now, "connect", "https://api.example", "member-token", ""};
  const serviceRequestFile disconnect{std::string(kID), now, "disconnect", "", "", ""};
  auto with = [](serviceRequestFile request, auto change) {
    change(request);
    return request;
  };
  auto createdAt = [&](serviceRequestFile request, base::WallTime time) {
    request.CreatedAt = time;
    return request;
  };
  struct Case {
    const char* name;
    serviceRequestFile request;
    std::optional<base::Error> refusal;  // none for accepted
  } cases[] = {
      {"a connect just made", connect, std::nullopt},
      {"a disconnect just made", disconnect, std::nullopt},
      {"120 s old", createdAt(connect, now - 120s), std::nullopt},
      {"121 s old", createdAt(connect, now - 121s), errExpiredServiceRequest},
      {"a nanosecond over 120 s", createdAt(disconnect, now - 120s - 1ns), errExpiredServiceRequest},
      {"5 s ahead", createdAt(connect, now + 5s), std::nullopt},
      {"6 s ahead", createdAt(connect, now + 6s), errExpiredServiceRequest},
      {"a nanosecond over 5 s ahead", createdAt(disconnect, now + 5s + 1ns), errExpiredServiceRequest},
      {"no creation time", createdAt(connect, base::WallTime{}), errExpiredServiceRequest},
      {"the far past", createdAt(connect, base::WallTime::min()), errExpiredServiceRequest},
      {"the far future", createdAt(connect, base::WallTime::max()), errExpiredServiceRequest},
      {"a disconnect with a token", with(disconnect, [](auto& r) { r.SessionTok = "t"; }), errInvalidServiceRequest},
      {"a disconnect with an API base", with(disconnect, [](auto& r) { r.APIBase = "https://a"; }),
       errInvalidServiceRequest},
      {"an unknown action", with(connect, [](auto& r) { r.Action = "reconnect"; }), errInvalidServiceRequest},
      {"an action in other letters", with(connect, [](auto& r) { r.Action = "Connect"; }), errInvalidServiceRequest},
      {"no action", with(connect, [](auto& r) { r.Action = ""; }), errInvalidServiceRequest},
      {"an upper-case ID", with(connect, [](auto& r) { r.RequestID = "123E4567-E89B-42D3-A456-426614174000"; }),
       errInvalidServiceRequest},
      {"an invalid request that is also old",
       with(createdAt(disconnect, now - 1h), [](auto& r) { r.SessionTok = "t"; }), errInvalidServiceRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = checkServiceRequest(c.request, now);
    if (!c.refusal) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(base::Is(err, *c.refusal)) << err.Message();
      EXPECT_EQ(err.Message(), c.refusal->Message());
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
