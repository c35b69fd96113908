/*
 * Checks the member session file from both ends: what SaveMemberSession puts on disk, and what
 * LoadMemberSession, loadMemberSessionForAPI and DeleteMemberSession make of the files they meet.
 * The file tests share a fixture that supplies the state directory, the session path and the
 * temporary path used while saving. Failures are provoked with real obstacles, such as a directory
 * where a file belongs, or with scripted crypt hooks, and are told apart by the prefix of the
 * error message. The last two tests cover the issued_at text format without touching a file.
 */
#include "cmd/tamrel-winclient/control/member_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "cmd/tamrel-winclient/control/member_token_protection.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"
#include "platform/testsupport/crypt32_hooks.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ReadFileText;

constexpr std::string_view kBase = "https://127.0.0.1:8443";

base::WallTime wallAt(std::int64_t unixNanos) { return base::FromUnixNanos(unixNanos); }

// The token has outer blanks, a slash and a plus sign, so trimming or altering it on the way to
// disk and back would show. The half second in IssuedAt makes the written time carry a fraction.
MemberSession sampleSession() {
  return MemberSession{.Token = " tok/en+1 ",
                       .Email = "a@b.c",
                       .IssuedAt = wallAt(1'798'734'929'500'000'000),
                       .APIBase = std::string(kBase)};
}

// Seals with the key in force at the time of the call, which matters to the test that switches
// keys. If sealing fails, the test is marked failed and goes on with an empty string.
std::string protectedText(std::string_view token) {
  auto sealed = protectMemberToken(token);
  EXPECT_TRUE(sealed) << sealed.error().Message();
  return sealed ? *sealed : "";
}

class MemberSessionFileTest : public testsupport::MemberStateTest {
 protected:
  // An error fails the test and also comes back as nullopt, the same value as "nobody signed in".
  // Tests that expect an error therefore call LoadMemberSession themselves.
  std::optional<MemberSession> Load() const {
    auto loaded = LoadMemberSession(StateDir());
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return loaded ? *loaded : std::nullopt;
  }
};

TEST_F(MemberSessionFileTest, SavesTheProtectedTokenInTheWrittenFormAndLoadsItBack) {
  ASSERT_FALSE(SaveMemberSession(StateDir(), sampleSession()));

  const std::string written = ReadFileText(SessionFile());
  json document = json::parse(written);
  // The sealed text is taken from the file itself and quoted again with dump(). The comparison
  // thus pins everything around it: the key order, the two-space indent and the lack of a final
  // newline.
  const std::string expected = "{\n  \"token_dpapi_v1\": " + json(document["token_dpapi_v1"]).dump() +
                               ",\n  \"email\": \"a@b.c\",\n  \"issued_at\": \"2026-12-31T16:35:29.5Z\",\n"
                               "  \"api_base\": \"https://127.0.0.1:8443\"\n}";
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(document.contains("token"));
  EXPECT_EQ(written.find("tok/en"), std::string::npos) << "the token is in the file in the clear";
  // Opening the sealed text shows that the outer blanks went into the seal, rather than being
  // trimmed before it.
  auto opened = unprotectMemberToken(document["token_dpapi_v1"].get<std::string>());
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, " tok/en+1 ");

  struct stat info {};
  ASSERT_EQ(stat(SessionFile().c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The save goes through a temporary file, which has to be gone once the session file is in
  // place.
  EXPECT_FALSE(std::filesystem::exists(TemporaryFile()));

  std::optional<MemberSession> loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Token, " tok/en+1 ");  // blanks kept
  EXPECT_EQ(loaded->Email, "a@b.c");
  EXPECT_EQ(loaded->IssuedAt, sampleSession().IssuedAt);
  EXPECT_EQ(loaded->APIBase, kBase);
}

TEST_F(MemberSessionFileTest, LeavesOutAnEmptyBase) {
  MemberSession session = sampleSession();
  // An empty base leaves the key out altogether, instead of writing an empty string.
  session.APIBase.clear();
  ASSERT_FALSE(SaveMemberSession(StateDir(), session));
  EXPECT_FALSE(json::parse(ReadFileText(SessionFile())).contains("api_base"));
}

TEST_F(MemberSessionFileTest, ReadsTheFilesOfEarlierVersionsAndOfTheDesktopFrontEnd) {
  // Sealed under the fixture's key, the same one Load() uses below, so the cases that carry it can
  // be opened.
  const std::string sealed = protectedText("protected-token");
  struct Case {
    std::string name;
    json file;
    std::optional<std::string> token;  // none: nobody signed in
  } cases[] = {
      {"plain token only", {{"token", "plain-token"}, {"email", "a@b.c"}}, "plain-token"},
      {"both keys: the protected one wins", {{"token", "plain-token"}, {"token_dpapi_v1", sealed}}, "protected-token"},
      {"an empty protected key falls back", {{"token", "plain-token"}, {"token_dpapi_v1", ""}}, "plain-token"},
      {"key names in another case", {{"TOKEN_DPAPI_V1", sealed}, {"Email", "a@b.c"}}, "protected-token"},
      {"front end's keys",
       {{"token_dpapi_v1", sealed}, {"email", "a@b.c"}, {"api_base", std::string(kBase)}, {"user_ref", "u-1"}},
       "protected-token"},
      {"a null value is a missing one", {{"token", "plain-token"}, {"token_dpapi_v1", nullptr}, {"issued_at", nullptr}},
       "plain-token"},
      {"a blank plain token", {{"token", " \t "}, {"email", "a@b.c"}}, std::nullopt},
      {"no token key", {{"email", "a@b.c"}}, std::nullopt},
      {"an empty object", json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    WriteSessionFile(c.file.dump());
    std::optional<MemberSession> loaded = Load();
    // This is an assertion because the lines below dereference both optionals; a mismatch has to
    // end the test first.
    ASSERT_EQ(loaded.has_value(), c.token.has_value()) << c.name;
    if (!loaded) continue;
    EXPECT_EQ(loaded->Token, *c.token) << c.name;
    // No case holds an issued_at with a time in it: the key is absent or null, and both load as
    // the zero time.
    EXPECT_EQ(loaded->IssuedAt, base::WallTime{}) << c.name;
  }
}

TEST_F(MemberSessionFileTest, ReSavingAPlainTokenFileWritesItProtected) {
  WriteSessionFile(R"({"token":"plain-token","email":"a@b.c","user_ref":"u-1"})");
  std::optional<MemberSession> loaded = Load();
  ASSERT_TRUE(loaded);
  ASSERT_FALSE(SaveMemberSession(StateDir(), *loaded));
  json document = json::parse(ReadFileText(SessionFile()));
  EXPECT_FALSE(document.contains("token"));
  // A key the front end added does not survive loading and saving, because the file is rewritten
  // from the MemberSession and not patched.
  EXPECT_FALSE(document.contains("user_ref"));
  EXPECT_TRUE(document.contains("token_dpapi_v1"));
  // The old file had no issued_at, so the zero time was loaded. It is written as the first instant
  // of year 1, and the load below turns that text back into the zero time.
  EXPECT_EQ(document["issued_at"], "0001-01-01T00:00:00Z");
  loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Token, "plain-token");
  EXPECT_EQ(loaded->IssuedAt, base::WallTime{});
}

TEST_F(MemberSessionFileTest, ADamagedFileIsAnErrorAndNoSession) {
  // A blob sealed under another user's key: this user's key differs.
  std::string foreignBlob;
  {
    // The override lasts until the end of this block. The blob is sealed under the key directory
    // "other", while the loads further down run under the fixture's own key again.
    base::testsupport::ScopedEnvironment otherKey(platform::kDataProtectionDirectoryVariable, (Root() / "other").string());
    foreignBlob = protectedText("foreign");
  }
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "{\"token\": "},
      {"not an object", "[1, 2]"},
      {"token of the wrong type", R"({"token": 5})"},
      {"e-mail of the wrong type", R"({"token": "t", "email": ["a@b.c"]})"},
      {"issued_at not RFC 3339", R"({"token": "t", "issued_at": "yesterday"})"},
      {"issued_at empty", R"({"token": "t", "issued_at": ""})"},
      {"protected token not base64", R"({"token_dpapi_v1": "***", "token": "t"})"},
      {"protected token of another user", R"({"token_dpapi_v1": ")" + foreignBlob + R"("})"},
  };
  // The case with "***" also has a usable plain token and must still fail: a protected token that
  // cannot be opened does not fall back to the plain one, unlike an empty protected key.
  for (const Case& c : cases) {
    WriteSessionFile(c.file);
    auto loaded = LoadMemberSession(StateDir());
    ASSERT_FALSE(loaded) << c.name;
    // Just the prefix is compared, since the detail after it differs from case to case.
    EXPECT_TRUE(loaded.error().Message().starts_with("tamrel/winclient: 会话文件损坏: ")) << loaded.error().Message();
  }
}

TEST_F(MemberSessionFileTest, NoFileIsNoSessionAndAnUnreadableOneIsAnError) {
  // Load() also expects that no error came back, so a missing file is checked as a success without
  // a session.
  EXPECT_FALSE(Load());
  std::filesystem::create_directories(SessionFile());  // a directory where the file belongs
  auto loaded = LoadMemberSession(StateDir());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Message().starts_with("tamrel/winclient: 读会话文件失败: ")) << loaded.error().Message();
}

TEST_F(MemberSessionFileTest, ABlankTokenIsRefusedAndTheFileKept) {
  ASSERT_FALSE(SaveMemberSession(StateDir(), sampleSession()));
  const std::string before = ReadFileText(SessionFile());
  MemberSession blank = sampleSession();
  // Nothing is left of this token without its white space. The token " tok/en+1 " has blanks too
  // but is accepted, and keeps them.
  blank.Token = " \t\n";
  base::Error err = SaveMemberSession(StateDir(), blank);
  EXPECT_EQ(err.Message(), "tamrel/winclient: 会话 token 为空，拒绝落盘");
  // The refusal must come before anything is written, so the earlier session stays byte for byte
  // and no temporary file appears.
  EXPECT_EQ(ReadFileText(SessionFile()), before);
  EXPECT_FALSE(std::filesystem::exists(TemporaryFile()));
}

TEST_F(MemberSessionFileTest, AProtectionFailureWritesNothing) {
  ASSERT_FALSE(SaveMemberSession(StateDir(), sampleSession()));
  const std::string before = ReadFileText(SessionFile());
  // The hooks are set up after the first save, which therefore succeeds; the scripted failure hits
  // the second one.
  platform::testsupport::ScriptedCrypt32Hooks hooks;
  hooks.FailNext(platform::ERROR_ACCESS_DENIED);
  MemberSession next = sampleSession();
  next.Token = "next";
  base::Error err = SaveMemberSession(StateDir(), next);
  // The token is sealed while the session is being serialised, ahead of the temporary file. That
  // is why the old file is untouched and no leftover exists.
  EXPECT_TRUE(err.Message().starts_with("tamrel/winclient: 序列化会话失败: ")) << err.Message();
  EXPECT_EQ(ReadFileText(SessionFile()), before);
  EXPECT_FALSE(std::filesystem::exists(TemporaryFile()));
}

TEST_F(MemberSessionFileTest, AFailedCommitLeavesThePreviousFileAndTheNextSaveOverwritesTheLeftover) {
  ASSERT_FALSE(SaveMemberSession(StateDir(), sampleSession()));
  const std::string before = ReadFileText(SessionFile());
  // A rename cannot replace a non-empty directory with a file.
  std::filesystem::create_directories(TemporaryFile().parent_path() / "blocker" / "inside");
  // The regular file has to go first, because a directory cannot be renamed onto a file.
  std::filesystem::remove(SessionFile());
  std::filesystem::rename(TemporaryFile().parent_path() / "blocker", SessionFile());
  base::Error err = SaveMemberSession(StateDir(), sampleSession());
  EXPECT_TRUE(err.Message().starts_with("tamrel/winclient: 提交会话文件失败: ")) << err.Message();
  EXPECT_TRUE(std::filesystem::is_directory(SessionFile()));
  // The new content was already written when the final rename failed, so the temporary file stays
  // behind.
  EXPECT_TRUE(std::filesystem::exists(TemporaryFile()));

  // Clears the obstacle but leaves the temporary file alone, so that the next save meets it.
  std::filesystem::remove_all(SessionFile());
  testsupport::WriteFileText(SessionFile(), before);
  MemberSession next = sampleSession();
  next.Email = "next@b.c";
  ASSERT_FALSE(SaveMemberSession(StateDir(), next));
  // The leftover was overwritten and then renamed into place, so it blocks nothing and does not
  // pile up.
  EXPECT_FALSE(std::filesystem::exists(TemporaryFile()));
  EXPECT_EQ(Load()->Email, "next@b.c");
}

TEST_F(MemberSessionFileTest, CreatesTheStateDirectoryOrSaysWhyItCouldNot) {
  // A regular file stands where a parent directory is needed, so the directories below it cannot
  // be created.
  testsupport::WriteFileText(Root() / "file", "");
  base::Error err = SaveMemberSession((Root() / "file" / "state").string(), sampleSession());
  EXPECT_TRUE(err.Message().starts_with("tamrel/winclient: 创建状态目录失败: ")) << err.Message();

  // Three missing levels are created in one call.
  ASSERT_FALSE(SaveMemberSession((Root() / "a" / "b" / "c").string(), sampleSession()));
  EXPECT_TRUE(std::filesystem::exists(Root() / "a" / "b" / "c" / "member-session.json"));
}

TEST_F(MemberSessionFileTest, DeletingRemovesOnlyTheSessionFile) {
  EXPECT_FALSE(DeleteMemberSession(StateDir())) << "nothing to remove counts as removed";
  ASSERT_FALSE(SaveMemberSession(StateDir(), sampleSession()));
  // The delete is expected to leave the temporary path alone, even with content in it.
  testsupport::WriteFileText(TemporaryFile(), "left over");
  ASSERT_FALSE(DeleteMemberSession(StateDir()));
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  EXPECT_EQ(ReadFileText(TemporaryFile()), "left over");

  // A directory with something in it cannot be removed as a single file, which forces the failure.
  std::filesystem::create_directories(SessionFile() / "inside");
  base::Error err = DeleteMemberSession(StateDir());
  EXPECT_TRUE(err.Message().starts_with("tamrel/winclient: 删除会话文件失败: ")) << err.Message();
}

TEST_F(MemberSessionFileTest, FindsTheSessionOnlyForTheBaseItBelongsTo) {
  // The bases are compared after normalising: a trailing slash, the case of the host, an explicit
  // :443 for https and a missing scheme make no difference. Another scheme, host, port or path
  // does. A session saved without a base matches no base asked for here.
  struct Case {
    std::string savedBase;
    std::string askedBase;
    bool found;
  } cases[] = {
      {"https://api.example.test", "https://api.example.test", true},
      {"https://api.example.test", "https://api.example.test/", true},
      {"https://api.example.test", "https://API.example.test:443", true},
      {"https://api.example.test", "api.example.test", true},
      {"https://api.example.test/v1", "https://api.example.test/v1/", true},
      {"https://api.example.test", "http://api.example.test", false},
      {"https://api.example.test", "https://other.example.test", false},
      {"https://api.example.test", "https://api.example.test:8443", false},
      {"https://api.example.test/v1", "https://api.example.test/v2", false},
      {"", "https://api.example.test", false},
  };
  for (const Case& c : cases) {
    MemberSession session = sampleSession();
    session.APIBase = c.savedBase;
    // Overwrites the session of the previous case, so one state directory serves the whole table.
    ASSERT_FALSE(SaveMemberSession(StateDir(), session));
    auto found = loadMemberSessionForAPI(StateDir(), c.askedBase);
    // A session of another base is not an error: the result succeeds and holds an empty optional.
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->has_value(), c.found) << c.savedBase << " asked as " << c.askedBase;
  }
  WriteSessionFile("damaged");
  // This tests the outer result, so a damaged file is reported as an error and not as "no
  // session".
  EXPECT_FALSE(loadMemberSessionForAPI(StateDir(), "https://api.example.test"));
}

TEST(IssuedAt, IsWrittenInUTCWithTheFractionItNeeds) {
  // The fraction loses its trailing zeros: 500,000,000 ns becomes ".5", 1 ns becomes ".000000001"
  // and a whole second gets no fraction. Unix time 0 doubles as the zero time, so it is written as
  // year 1 and not as 1970.
  struct Case {
    std::int64_t unixNanos;
    std::string text;
  } cases[] = {
      {1'798'734'929'000'000'000, "2026-12-31T16:35:29Z"},
      {1'798'734'929'500'000'000, "2026-12-31T16:35:29.5Z"},
      {1'798'734'929'000'000'001, "2026-12-31T16:35:29.000000001Z"},
      {1'798'734'929'120'000'000, "2026-12-31T16:35:29.12Z"},
      {-1'000'000'000, "1969-12-31T23:59:59Z"},
      {0, "0001-01-01T00:00:00Z"},  // the zero time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatIssuedAt(wallAt(c.unixNanos)), c.text);
    // Reading the text back must give the same instant, including the year 1 text, which returns
    // to 0.
    EXPECT_EQ(parseIssuedAt(c.text), wallAt(c.unixNanos)) << c.text;
  }
}

TEST(IssuedAt, ReadsRFC3339WithAnyOffsetAndRefusesEverythingElse) {
  // This is 2026-12-31T16:35:29Z. The offset cases name the same instant: 00:35:29 on the next day
  // less 8 hours, and 15:35:29 plus 1 hour.
  const base::WallTime at = wallAt(1'798'734'929'000'000'000);
  struct Case {
    std::string text;
    std::optional<base::WallTime> time;
  } cases[] = {
      {"2027-01-01T00:35:29+08:00", at},
      {"2026-12-31T15:35:29-01:00", at},
      {"2026-12-31T16:35:29.0000000009Z", at},  // past nine digits: cut
      {"2024-02-29T00:00:00Z", wallAt(1'709'164'800'000'000'000)},
      {"2262-04-12T00:00:00Z", base::WallTime::max()},  // beyond what the clock holds
      {"", std::nullopt},
      {"2026-12-31", std::nullopt},
      {"2026-12-31 16:35:29Z", std::nullopt},
      {"2026-12-31T16:35:29", std::nullopt},
      {"2026-12-31T16:35:29.Z", std::nullopt},
      {"2026-12-31T16:35:29Zjunk", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-31T24:00:00Z", std::nullopt},
      {"2026-12-31T16:60:00Z", std::nullopt},
      {"2026-12-31T16:35:60Z", std::nullopt},
      {"2026-12-31T16:35:29+24:00", std::nullopt},
      {"2026-12-31T16:35:29+0800", std::nullopt},
      {"+2026-12-31T16:35:29Z", std::nullopt},
  };
  // A signed 64-bit count of nanoseconds ends on 2262-04-11 at 23:47:16 UTC, so the following
  // midnight is held at the maximum instead of wrapping. Dates are checked against the calendar:
  // 29 February passes for 2024 and fails for 2023. A seconds value of 60 is refused as well.
  for (const Case& c : cases) EXPECT_EQ(parseIssuedAt(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace tamrel::winclient
