/*
 * Saves and loads the privacy acceptance record in a real temporary directory and checks its
 * bytes, its permissions and the errors. The fixture creates root_ but not dir_, so a test that
 * saves straight away also shows that the state directory gets created. Loading has three
 * outcomes: an error, success with no record, and success with a record, which is why the tests
 * check both loaded and *loaded.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/account/tests/privacy_test_support.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono;
using PrivacyAcceptanceTest = testing::stateDirFixture;

// 2026-12-31T16:35:29.5Z
const base::WallTime kAcceptedAt = base::WallTime(seconds(1798734929)) + milliseconds(500);

TEST_F(PrivacyAcceptanceTest, SavedRecordHasItsLayoutAndLoadsBack) {
  // Neither "deep" nor "state" exists yet, so saving has to create both levels. path() and
  // entries() read dir_ at each call and follow this change.
  dir_ = root_ + "/deep/state";
  ASSERT_TRUE(SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = true, .AcceptedAt = kAcceptedAt}).ok());
  EXPECT_EQ(readText(path("privacy-acceptance.json")),
            "{\n  \"privacy_policy_accepted\": true,\n  \"accepted_at\": \"2026-12-31T16:35:29.5Z\"\n}");
  // The record is the only entry left, so no temporary file may remain after a successful save.
  EXPECT_EQ(entries(), std::vector<std::string>{"privacy-acceptance.json"});
  struct stat info {};
  ASSERT_EQ(::stat(path("privacy-acceptance.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto loaded = LoadPrivacyAcceptance(dir_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->PrivacyPolicyAccepted);
  EXPECT_EQ((*loaded)->AcceptedAt, kAcceptedAt);
}

TEST_F(PrivacyAcceptanceTest, ZeroTimeBecomesTheClocksTime) {
  base::ManualClock clock;
  ASSERT_TRUE(SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = true}, clock).ok());
  auto loaded = LoadPrivacyAcceptance(dir_);
  ASSERT_TRUE(loaded && *loaded);
  // The clock is not moved between the save and this line, so the stamp must equal its current
  // time exactly.
  EXPECT_EQ((*loaded)->AcceptedAt, clock.WallNow());
}

TEST_F(PrivacyAcceptanceTest, RecordThatDoesNotAcceptIsRefusedAndNothingIsWritten) {
  base::Error err = SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = false, .AcceptedAt = kAcceptedAt});
  EXPECT_TRUE(base::Is(err, ErrPrivacyNotAccepted));
  EXPECT_EQ(err.Message(), "tamrel/winclient: 未确认隐私政策，拒绝落盘确认态");
  // The refusal has to come before any work on disk: not even the state directory may appear.
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

// Links wait at both the final name and the fixed ".tmp" name. Writing through either would change
// the victim's text, and the record must end up as a file of its own rather than a link.
TEST_F(PrivacyAcceptanceTest, LinksPlantedAtTheRecordsNamesAreNotFollowed) {
  std::filesystem::create_directories(dir_);
  const std::string victim = root_ + "/victim";
  std::ofstream(victim) << "victim";
  for (const char* name : {"privacy-acceptance.json", "privacy-acceptance.json.tmp"}) {
    ASSERT_EQ(::symlink(victim.c_str(), path(name).c_str()), 0);
  }
  ASSERT_TRUE(SavePrivacyAcceptance(dir_, {.PrivacyPolicyAccepted = true, .AcceptedAt = kAcceptedAt}).ok());
  EXPECT_EQ(readText(victim), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(path("privacy-acceptance.json")));
}

// A record that is absent, empty or says false loads without error as "no acceptance". An accepted
// record may lack its time, but a time that cannot be parsed makes the whole file corrupt even
// when the flag is true. The flag must be a JSON boolean, so the text "true" is corrupt too.
TEST_F(PrivacyAcceptanceTest, LoadTellsMissingRefusedAndCorruptApart) {
  struct loadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool accepted;
    std::string errorPrefix;  // empty: no error
  };
  const loadCase cases[] = {
      {"missing", std::nullopt, false, ""},
      {"empty object", "{}", false, ""},
      {"not accepted", R"({"privacy_policy_accepted": false, "accepted_at": "2026-01-01T00:00:00Z"})", false, ""},
      {"accepted without time", R"({"privacy_policy_accepted": true})", true, ""},
      {"junk", "not json", false, "tamrel/winclient: 确认态文件损坏: "},
      {"array", "[true]", false, "tamrel/winclient: 确认态文件损坏: "},
      {"flag as text", R"({"privacy_policy_accepted": "true"})", false, "tamrel/winclient: 确认态文件损坏: "},
      {"bad time", R"({"privacy_policy_accepted": true, "accepted_at": "yesterday"})", false,
       "tamrel/winclient: 确认态文件损坏: "},
  };
  for (const loadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file, so that "missing" really means missing. plant() creates the
    // directory again when a row has content.
    std::filesystem::remove_all(dir_);
    if (c.file) plant("privacy-acceptance.json", *c.file);
    auto loaded = LoadPrivacyAcceptance(dir_);
    if (!c.errorPrefix.empty()) {
      ASSERT_FALSE(loaded);
      // Only the prefix is compared, because what follows depends on what could not be parsed.
      EXPECT_TRUE(loaded.error().Message().starts_with(c.errorPrefix)) << loaded.error().Message();
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(loaded->has_value(), c.accepted);
  }
}

TEST_F(PrivacyAcceptanceTest, UnreadableRecordIsAReadFailure) {
  // A directory under the record's name can be opened but not read, which forces a read error
  // whatever user runs the test. Permission bits would not stop root.
  std::filesystem::create_directories(path("privacy-acceptance.json"));
  auto loaded = LoadPrivacyAcceptance(dir_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(),
            "tamrel/winclient: 读确认态文件失败: read " + path("privacy-acceptance.json") + ": Is a directory");
}

}  // namespace
}  // namespace tamrel::winclient
