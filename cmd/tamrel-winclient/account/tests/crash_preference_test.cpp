#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/account/crash_preference_command.h"
#include "cmd/tamrel-winclient/account/tests/privacy_test_support.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {
namespace {

class CrashPreferenceTest : public testing::stateDirFixture {
 protected:
  void TearDown() override {
    SetLanguageFromFlag("en");
    stateDirFixture::TearDown();
  }
  base::ManualClock clock_;
};

TEST_F(CrashPreferenceTest, ReadingFallsBackToOn) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool enabled;
  } cases[] = {
      {"missing", std::nullopt, true},
      {"empty object", "{}", false},
      {"junk", "not json", true},
      {"wrong type", R"({"enabled": "no"})", true},
      {"off", R"({"enabled": false, "updated_at": "2026-01-01T00:00:00Z"})", false},
      {"on", R"({"enabled": true})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    if (c.file) plant("crash-reporting.json", *c.file);
    EXPECT_EQ(crashReportingEnabled(dir_), c.enabled);
  }
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(path("crash-reporting.json"));
  EXPECT_TRUE(crashReportingEnabled(dir_)) << "an unreadable file";
}

TEST_F(CrashPreferenceTest, ActionsRecordAndReport) {
  const struct {
    std::string action;
    bool wantJSON;
    std::optional<bool> stored;  // none: nothing written
    std::string output;
  } cases[] = {
      {" ON ", false, true, "Crash reporting enabled. Crash reports are sent.\n"},
      {"Off", false, false, "Crash reporting disabled. No crash reports will be sent.\n"},
      {"on", true, true, "{\"data\":{\"crash_reporting_enabled\":true},\"ok\":true}\n"},
      {"\toff\n", true, false, "{\"data\":{\"crash_reporting_enabled\":false},\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(runCrashReporting(dir_, c.action, c.wantJSON, out, clock_).ok());
    std::rewind(out);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_EQ(line, c.output);
    EXPECT_EQ(crashReportingEnabled(dir_), *c.stored);
    EXPECT_TRUE(readText(path("crash-reporting.json"))
                    .starts_with(std::string("{\n  \"enabled\": ") + (*c.stored ? "true" : "false") +
                                 ",\n  \"updated_at\": \""));
    EXPECT_EQ(entries(), std::vector<std::string>{"crash-reporting.json"});
  }
}

TEST_F(CrashPreferenceTest, UnknownActionIsAConfigErrorAndWritesNothing) {
  base::Error err = runCrashReporting(dir_, "maybe", false, out_, clock_);
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Code, "config_error");
  EXPECT_EQ(classified->Detail, "crash-reporting action must be on|off");
  EXPECT_EQ(classified->En, "Action must be one of: on, off.");
  EXPECT_EQ(classified->Zh, "動作只能是：on、off。");
  EXPECT_EQ(output(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(CrashPreferenceTest, StatusInBothLanguages) {
  ASSERT_TRUE(runCrashReporting(dir_, "", false, out_, clock_).ok());
  ASSERT_TRUE(saveCrashReportingPrefs(dir_, false, clock_).ok());
  ASSERT_TRUE(runCrashReporting(dir_, " ", false, out_, clock_).ok());
  SetLanguageFromFlag("zh-Hant");
  ASSERT_TRUE(runCrashReporting(dir_, "", false, out_, clock_).ok());
  ASSERT_TRUE(runCrashReporting(dir_, "ON", false, out_, clock_).ok());
  EXPECT_EQ(output(),
            "Crash reporting: on\n"
            "Crash reporting: off (no crash reports are sent)\n"
            "崩潰報告：關（不再發送任何崩潰報告）\n"
            "已開啟崩潰報告。崩潰報告將會發送。\n");
}

TEST_F(CrashPreferenceTest, FailuresAreInternalAndNameTheStep) {
  const std::string blocked = root_ + "/file";
  std::ofstream(blocked) << "";
  base::Error saveErr = saveCrashReportingPrefs(blocked + "/state", true, clock_);
  const classifiedError* classified = FindClassified(saveErr);
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Code, "internal_error");
  EXPECT_EQ(classified->Detail, "创建状态目录失败: mkdir " + blocked + ": Not a directory");

  std::FILE* full = testing::fullStream();
  ASSERT_NE(full, nullptr);
  base::Error writeErr = runCrashReporting(dir_, "off", false, full, clock_);
  classified = FindClassified(writeErr);
  std::fclose(full);
  ASSERT_NE(classified, nullptr);
  EXPECT_EQ(classified->Detail, "write output: No space left on device");
  EXPECT_FALSE(crashReportingEnabled(dir_)) << "the choice is kept although it could not be confirmed";
}

}  // namespace
}  // namespace tamrel::winclient
