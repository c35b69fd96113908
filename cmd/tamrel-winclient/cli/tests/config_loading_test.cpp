// The connect configuration from a file and flags: which one wins, which
// flags always replace the file, and the failures a user sees.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/cli/config_loading.h"
#include "cmd/tamrel-winclient/cli/connect_command.h"

namespace tamrel::winclient {
namespace {

using Texts = std::vector<std::string>;

constexpr const char* kFileConfig = R"({
  "server": "file.example:443", "psk": "file-psk", "adapter": "FileTun", "address": "10.1.0.2/24",
  "dns": ["10.1.0.53"], "routes": ["10.1.0.0/16"], "user_id": "file-user", "user_name": "File User",
  "api_base": "https://file-cp.example", "session_token": "file-token"
})";

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Write(const std::string& text) const {
    const auto path = dir_ / "config.json";
    std::ofstream(path) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ConfigFile, NonEmptyFlagsReplaceTheFileAndEmptyOnesKeepIt) {
  const std::string path = Write(kFileConfig);
  auto kept = loadConfig(path, {});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Server, "file.example:443");
  EXPECT_EQ(kept->DNS, Texts{"10.1.0.53"});
  EXPECT_EQ(kept->Routes, Texts{"10.1.0.0/16"});
  EXPECT_EQ(kept->APIBase, "https://file-cp.example") << "loadConfig leaves the base to its caller";

  auto replaced = loadConfig(path, configFlags{.server = "flag.example:8443",
                                               .psk = "flag-psk",
                                               .adapter = "FlagTun",
                                               .address = "10.2.0.2/24",
                                               .dns = " 10.2.0.53, ,10.2.0.54 ",
                                               .routes = "10.2.0.0/16,10.3.0.0/16",
                                               .userID = "flag-user",
                                               .userName = "Flag User"});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(replaced->Server, "flag.example:8443");
  EXPECT_EQ(replaced->PSK, "flag-psk");
  EXPECT_EQ(replaced->Adapter, "FlagTun");
  EXPECT_EQ(replaced->Address, "10.2.0.2/24");
  EXPECT_EQ(replaced->DNS, (Texts{"10.2.0.53", "10.2.0.54"}));
  EXPECT_EQ(replaced->Routes, (Texts{"10.2.0.0/16", "10.3.0.0/16"}));
  EXPECT_EQ(replaced->UserID, "flag-user");
  EXPECT_EQ(replaced->UserName, "Flag User");
}

TEST_F(ConfigFile, FailuresNameTheFileOrTheCheckAndNeverThePSK) {
  auto missing = loadConfig((dir_ / "absent.json").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("tamrel/winclient: 读取配置文件失败: "))
      << missing.error().Message();

  auto broken = loadConfig(Write("{not json"), {});
  EXPECT_FALSE(broken);

  // A PSK given without a node fails the validation after the flags.
  auto unpaired = loadConfig(Write(R"({"api_base": "https://cp.example"})"), configFlags{.psk = "only-a-psk-secret"});
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().Message().find("only-a-psk-secret"), std::string::npos);
}

TEST_F(ConfigFile, TheConnectCommandAlwaysTakesBaseAndTokenFromItsFlags) {
  const std::string path = Write(kFileConfig);
  auto cleared = connectConfigFromFlags(connectFlags{.config = path});
  ASSERT_TRUE(cleared) << cleared.error().Message();
  EXPECT_EQ(cleared->APIBase, "") << "an empty -api-base clears the file's base";
  EXPECT_EQ(cleared->SessionToken, "");
  EXPECT_EQ(cleared->UserID, "file-user") << "the connect command has no user flags; the file's user stays";
  EXPECT_EQ(cleared->Server, "file.example:443");

  auto given = connectConfigFromFlags(connectFlags{.config = path, .apiBase = "https://flag-cp.example",
                                                   .sessionToken = "flag-token"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->APIBase, "https://flag-cp.example");
  EXPECT_EQ(given->SessionToken, "flag-token");
}

TEST(ConnectFlags, WithoutAFileTheFlagsAloneMakeAValidatedConfiguration) {
  auto direct = connectConfigFromFlags(connectFlags{.server = "node.example:443", .psk = "k", .dns = "1.1.1.1,8.8.8.8",
                                                    .routes = "10.0.0.0/8"});
  ASSERT_TRUE(direct) << direct.error().Message();
  EXPECT_EQ(direct->DNS, (Texts{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(direct->Routes, Texts{"10.0.0.0/8"});

  auto lease = connectConfigFromFlags(connectFlags{.apiBase = "https://cp.example"});
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->Routes.has_value()) << "no -routes leaves the lease run its default route";

  EXPECT_FALSE(connectConfigFromFlags(connectFlags{.server = "node.example:443"})) << "a node needs its PSK";
  EXPECT_FALSE(connectConfigFromFlags(connectFlags{.psk = "k"})) << "a PSK needs its node";
}

}  // namespace
}  // namespace tamrel::winclient
