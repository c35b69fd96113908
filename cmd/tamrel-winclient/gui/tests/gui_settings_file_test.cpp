#include "cmd/tamrel-winclient/gui/gui_settings_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testsupport/file_text.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/control/member_token_protection.h"
#include "cmd/tamrel-winclient/gui/gui_seed_config.h"
#include "platform/crypt32.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {
namespace {

namespace fs = std::filesystem;
using base::testsupport::ReadFileText;
using base::testsupport::WriteFileText;
using base::testsupport::ScopedEnvironment;

// A folder of the test's own and a data-protection key of its own user.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrel-gui-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    key_.emplace(platform::kDataProtectionDirectoryVariable, (root_ / "dpapi").string());
  }
  void TearDown() override {
    key_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path() const { return (root_ / "tamrel-winclient.ini").string(); }
  const fs::path& Root() const { return root_; }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path().filename() != "dpapi") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::optional<ScopedEnvironment> key_;

 private:
  fs::path root_;
};

guiSettings defaults() { return guiSettings{}; }

TEST(ParseSettingsINI, ReadsEachKeyByItsRules) {
  const auto with = [](auto change) {
    guiSettings s;
    change(s);
    return s;
  };
  const struct {
    const char* name;
    std::string text;
    guiSettings want;
  } cases[] = {
      {"empty file gives the defaults", "", defaults()},
      {"language and theme only", "lang=zh-TW\ntheme=night\n", with([](guiSettings& s) {
         s.Lang = "zh-Hant";
         s.Theme = "night";
       })},
      {"zh-HK and zh-Hant read as Traditional Chinese", "lang=zh-HK\n", with([](guiSettings& s) { s.Lang = "zh-Hant"; })},
      {"an unknown language reads as English", "lang=zh-Hant\nlang=fr\n", defaults()},
      {"a theme the table lacks keeps the earlier one", "theme=celadon\ntheme=sepia\n",
       with([](guiSettings& s) { s.Theme = "celadon"; })},
      {"theme ids are case sensitive", "theme=Night\n", defaults()},
      {"autostart true in capitals", "autostart=TRUE\n", with([](guiSettings& s) { s.Autostart = true; })},
      {"autostart 1", "autostart=1\n", with([](guiSettings& s) { s.Autostart = true; })},
      {"autostart yes is false", "autostart=1\nautostart=yes\n", defaults()},
      {"autostart 2 is false", "autostart=2\n", defaults()},
      {"blanks around keys and values are dropped", "  server =  10.0.0.1:443 \r\n",
       with([](guiSettings& s) { s.Server = "10.0.0.1:443"; })},
      {"keys are case sensitive", "Server=10.0.0.1:443\n", defaults()},
      {"a line without = is skipped", "server\nautostart=1\n", with([](guiSettings& s) { s.Autostart = true; })},
      {"the later of two lines wins", "server=a:1\nserver=b:2\n", with([](guiSettings& s) { s.Server = "b:2"; })},
      {"an empty server value clears it", "server=a:1\nserver=\n", defaults()},
      {"comments are skipped", "; server=a:1\n# server=b:2\n", defaults()},
      {"the value is what follows the first =", "server=a=b\n", with([](guiSettings& s) { s.Server = "a=b"; })},
      {"empty DNS items are dropped", "dns= 1.1.1.1, ,8.8.8.8,,\n",
       with([](guiSettings& s) { s.DNS = {"1.1.1.1", "8.8.8.8"}; })},
      {"an empty dns value gives no servers", "dns=1.1.1.1\ndns=\n", defaults()},
      {"a plain psk of an older file", "server=a:1\npsk=secret\n", with([](guiSettings& s) {
         s.Server = "a:1";
         s.PSK = "secret";
       })},
      {"an empty or broken protected key sets nothing", "psk=plain\npsk_dpapi_v1=\npsk_dpapi_v1=%%%\n",
       with([](guiSettings& s) { s.PSK = "plain"; })},
      {"unknown keys are ignored", "mtu=1400\nroutes=10.0.0.0/8\n", defaults()},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSettingsINI(c.text), c.want) << c.name;
}

TEST_F(SettingsFileTest, WritesTheFileInItsFixedFormOwnerOnly) {
  guiSettings settings;
  settings.Server = "node.example:443";
  settings.DNS = {"1.1.1.1", "8.8.8.8"};
  settings.Theme = "vermilion";
  settings.Lang = "zh-Hant";
  settings.Autostart = true;
  ASSERT_FALSE(saveSettingsFile(Path(), settings));
  EXPECT_EQ(ReadFileText(Path()),
            "; Tamrel Windows minimal client settings（環境設置）\n"
            "server=node.example:443\n"
            "psk_dpapi_v1=\n"
            "dns=1.1.1.1,8.8.8.8\n"
            "theme=vermilion\n"
            "lang=zh-Hant\n"
            "autostart=1\n");
  struct stat info {};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tamrel-winclient.ini"});
}

TEST_F(SettingsFileTest, ReadsBackWhatItWroteWithTheKeyOnlyProtected) {
  guiSettings settings;
  settings.Server = "node.example:443";
  settings.PSK = "correct horse battery";
  settings.DNS = {"9.9.9.9"};
  settings.Theme = "night";
  ASSERT_FALSE(saveSettingsFile(Path(), settings));
  const std::string written = ReadFileText(Path());
  EXPECT_EQ(written.find("correct horse"), std::string::npos);
  EXPECT_EQ(written.find("\npsk="), std::string::npos);
  EXPECT_NE(written.find("\npsk_dpapi_v1="), std::string::npos);
  EXPECT_EQ(loadSettingsFile(Path()), settings);
}

TEST_F(SettingsFileTest, AnOlderPlainKeyIsReadAndSavedProtected) {
  WriteFileText(Path(), "server=a:1\npsk=plain-key\ntheme=ink\n");
  guiSettings loaded = loadSettingsFile(Path());
  EXPECT_EQ(loaded.PSK, "plain-key");
  ASSERT_FALSE(saveSettingsFile(Path(), loaded));
  const std::string written = ReadFileText(Path());
  EXPECT_EQ(written.find("plain-key"), std::string::npos);
  EXPECT_EQ(loadSettingsFile(Path()).PSK, "plain-key");
}

TEST_F(SettingsFileTest, AProtectedKeyThatOpensWinsOverAPlainOneInEitherOrder) {
  auto sealed = protectMemberToken("sealed-key");
  ASSERT_TRUE(sealed) << sealed.error().Message();
  for (const std::string& text : {"psk_dpapi_v1=" + *sealed + "\npsk=plain\n", "psk=plain\npsk_dpapi_v1=" + *sealed + "\n"}) {
    EXPECT_EQ(parseSettingsINI(text).PSK, "sealed-key") << text;
  }
}

TEST_F(SettingsFileTest, AnotherUsersProtectedKeyGivesNoKey) {
  std::string foreign;
  {
    ScopedEnvironment otherUser(platform::kDataProtectionDirectoryVariable, (Root() / "other-user").string());
    auto sealed = protectMemberToken("their-key");
    ASSERT_TRUE(sealed) << sealed.error().Message();
    foreign = *sealed;
  }
  WriteFileText(Path(), "server=a:1\npsk_dpapi_v1=" + foreign + "\n");
  guiSettings loaded = loadSettingsFile(Path());
  EXPECT_EQ(loaded.PSK, "");
  EXPECT_EQ(loaded.Server, "a:1");
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadGivesTheDefaults) {
  EXPECT_EQ(loadSettingsFile(Path()), defaults());
  fs::create_directory(Path());
  EXPECT_EQ(loadSettingsFile(Path()), defaults());
}

base::Error refuseReplace(const std::string& /*from*/, const std::string& /*to*/) {
  return base::NewError("replace refused");
}

// A save that fails before the new file is in place must leave the old one
// whole, and no half-written companion behind.
TEST_F(SettingsFileTest, AFailedReplaceLeavesTheOldFileIntact) {
  const std::string old = "theme=night\nlang=zh-Hant\n";
  WriteFileText(Path(), old);
  guiSettings settings;
  settings.Theme = "celadon";
  const settingsFileSystem refusing{.replaceFile = refuseReplace};
  base::Error err = saveSettingsFile(Path(), settings, refusing);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("replace refused"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadFileText(Path()), old);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tamrel-winclient.ini"});
}

TEST_F(SettingsFileTest, ASaveIntoAMissingFolderFailsWithoutAFile) {
  const std::string path = (Root() / "missing" / "tamrel-winclient.ini").string();
  EXPECT_TRUE(saveSettingsFile(path, defaults()));
  EXPECT_FALSE(fs::exists(Root() / "missing"));
}

TEST(SettingsPath, SitsNextToTheExecutable) {
  const struct {
    std::string executable, path;
  } cases[] = {
      {"C:\\Program Files\\Tamrel\\tamrel-winclient.exe", "C:\\Program Files\\Tamrel\\tamrel-winclient.ini"},
      {"/opt/tamrel/bin/tamrel-winclient", "/opt/tamrel/bin/tamrel-winclient.ini"},
      {"C:/mixed\\dir/app.exe", "C:/mixed\\dir/tamrel-winclient.ini"},
      {"tamrel-winclient.exe", "tamrel-winclient.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsPathFor(c.executable), c.path) << c.executable;
  auto running = settingsPath();
  ASSERT_TRUE(running) << running.error().Message();
  EXPECT_EQ(fs::path(*running).filename(), "tamrel-winclient.ini");
  EXPECT_EQ(fs::path(*running).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

class SeedConfigTest : public SettingsFileTest {
 protected:
  std::string ConfigFile(std::string_view json) {
    const std::string path = (Root() / "config.json").string();
    WriteFileText(path, json);
    return path;
  }
};

TEST_F(SeedConfigTest, LayersTheSettingsTheFileAndTheCommandLine) {
  guiSettings settings;
  settings.Server = "settings:1";
  settings.PSK = "settings-key";
  settings.DNS = {"1.1.1.1"};
  guiLaunch launch;
  launch.cfgPath = ConfigFile(
      R"({"server": "file:2", "psk": "file-key", "adapter": "FileTun", "address": "", "dns": ["8.8.8.8"],
          "routes": ["10.0.0.0/8"], "mtu": 1400, "user_id": "u-file", "user_name": "",
          "api_base": "https://file.invalid", "session_token": "file-token", "report_url": "https://r.invalid"})");
  launch.address = "10.9.0.2/32";
  launch.routes = "192.168.0.0/16, 172.16.0.0/12";
  launch.userName = "flag-name";
  launch.apiBase = "https://api.resolved";

  Config config = seedConfig(settings, launch);
  EXPECT_EQ(config.Server, "file:2");
  EXPECT_EQ(config.PSK, "file-key");
  EXPECT_EQ(config.Adapter, "FileTun");
  EXPECT_EQ(config.Address, "10.9.0.2/32");
  EXPECT_EQ(config.DNS, std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(config.Routes, (std::vector<std::string>{"192.168.0.0/16", "172.16.0.0/12"}));
  EXPECT_EQ(config.MTU, 1400);
  EXPECT_EQ(config.UserID, "u-file");
  EXPECT_EQ(config.UserName, "flag-name");
  EXPECT_EQ(config.APIBase, "https://api.resolved");
  EXPECT_EQ(config.SessionToken, "");
  EXPECT_EQ(config.ReportURL, "");
}

TEST_F(SeedConfigTest, AnEmptyRoutesListInTheFileClearsTheRoutes) {
  guiLaunch launch;
  launch.cfgPath = ConfigFile(R"({"routes": []})");
  Config config = seedConfig(defaults(), launch);
  ASSERT_TRUE(config.Routes.has_value());
  EXPECT_TRUE(config.Routes->empty());

  Config base;
  base.Routes = std::vector<std::string>{"10.0.0.0/8"};
  Config fileWithoutRoutes;
  overlayConfig(base, fileWithoutRoutes);
  EXPECT_EQ(base.Routes, std::vector<std::string>{"10.0.0.0/8"});
  Config fileWithEmptyRoutes;
  fileWithEmptyRoutes.Routes = std::vector<std::string>{};
  overlayConfig(base, fileWithEmptyRoutes);
  EXPECT_EQ(base.Routes, std::vector<std::string>{});
}

TEST_F(SeedConfigTest, TheFilesControlPlaneBaseIsNeverTaken) {
  guiLaunch launch;
  launch.cfgPath = ConfigFile(R"({"api_base": "https://file.invalid"})");
  EXPECT_EQ(seedConfig(defaults(), launch).APIBase, "");
  launch.apiBase = "https://api.resolved";
  EXPECT_EQ(seedConfig(defaults(), launch).APIBase, "https://api.resolved");
}

TEST_F(SeedConfigTest, AFileThatIsOnlyOneLayerIsStillTaken) {
  // Alone, a key without a server is no valid configuration; laid over the
  // settings file's server it completes one.
  guiSettings settings;
  settings.Server = "settings:1";
  guiLaunch launch;
  launch.cfgPath = ConfigFile(R"({"psk": "file-key"})");
  Config config = seedConfig(settings, launch);
  EXPECT_EQ(config.Server, "settings:1");
  EXPECT_EQ(config.PSK, "file-key");
}

TEST_F(SeedConfigTest, AConfigFileNamedByItsDrivePathIsRead) {
  ScopedEnvironment drives(platform::kDriveRootVariable, Root().string());
  fs::create_directories(Root() / "c" / "tamrel");
  WriteFileText((Root() / "c" / "tamrel" / "config.json").string(), R"({"server": "file:2", "psk": "file-key"})");
  guiLaunch launch;
  launch.cfgPath = "C:\\tamrel\\config.json";
  Config config = seedConfig(defaults(), launch);
  EXPECT_EQ(config.Server, "file:2");
  EXPECT_EQ(config.PSK, "file-key");
}

TEST_F(SeedConfigTest, AnUnreadableOrUndecodableFileIsIgnored) {
  guiSettings settings;
  settings.Server = "settings:1";
  settings.PSK = "k";
  for (const std::string& path : {(Root() / "absent.json").string(), ConfigFile("{not json")}) {
    guiLaunch launch;
    launch.cfgPath = path;
    Config config = seedConfig(settings, launch);
    EXPECT_EQ(config.Server, "settings:1") << path;
    EXPECT_EQ(config.PSK, "k") << path;
    EXPECT_FALSE(config.Routes.has_value()) << path;
  }
}

}  // namespace
}  // namespace tamrel::winclient
