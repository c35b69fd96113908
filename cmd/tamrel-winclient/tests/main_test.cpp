// The built program run as a child for each way in: the dispatch on the
// first argument, the flag sets' errors and help, the language rule, the
// commands that need no network, and secrets given as flags staying out of
// everything it prints.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/file_text.h"
#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/tests/client_run.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {
namespace {

using testing::RunClient;

std::string Usage() {
  std::string text = base::testsupport::ReadFileText(TAMREL_SOURCE_DIR "/cmd/tamrel-winclient/tests/testdata/usage.txt");
  const std::string placeholder = "@BUILD_ID@";
  return text.replace(text.find(placeholder), placeholder.size(), buildID);
}

class WinclientProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-winclient-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "c");
    drive_.emplace(platform::kDriveRootVariable, dir_.string());
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Dir() const { return dir_.string(); }
  std::string File(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }

  std::filesystem::path dir_;
  std::optional<base::testsupport::ScopedEnvironment> drive_;
};

// A state directory as the program names it on Windows, on the test's drive.
constexpr const char* kDriveStateDir = "C:\\Users\\t\\AppData\\Local\\Tamrel\\winclient";

TEST_F(WinclientProgram, UsageTextIsTheGoldenOne) {
  const auto got = RunClient({"help"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.out, Usage());
  EXPECT_EQ(got.err, "");
}

TEST_F(WinclientProgram, DispatchesOnTheFirstArgument) {
  const std::string version = std::string(buildID) + "\n";
  const std::string usage = Usage();
  const std::string state = Dir();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::optional<std::string> out;
    std::optional<std::string> err;
  } cases[] = {
      {{"version"}, 0, version, ""},
      {{"-version"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"connect", "-h"}, 0, usage, ""},
      {{"version", "--help"}, 0, usage, ""},
      {{"status", "-json", "--help"}, 0, usage, ""},
      {{"connect-me"}, 2, "", "unknown command: connect-me\n" + usage},
      {{""}, 2, "", "unknown command: \n" + usage},
      {{"help-me", "version"}, 2, "", "unknown command: help-me\n" + usage},
      {{"status", "-json", "-state-dir", state},
       0,
       std::string(R"({"data":{"running":false,"state":"stopped","version":")") + buildID + "\"},\"ok\":true}\n",
       ""},
      {{"status", "-state-dir=" + state}, 0, "state: not running\nversion: " + version, ""},
      {{"status", "-lang", "zh-HK", "-state-dir", state}, 0, "狀態: 未運行\n版本: " + version, ""},
      {{"status", "-lang", "zh-TW", "-state-dir", state}, 0, "狀態: 未運行\n版本: " + version, ""},
      {{"status", "-lang", "zh-hant", "-state-dir", state}, 0, "state: not running\nversion: " + version, ""},
      {{"--uninstall-recover", "-json", "-state-dir", kDriveStateDir},
       0,
       "{\"data\":{\"recovered\":true,\"residual\":false},\"ok\":true}\n",
       ""},
      {{"-uninstall-recover", "-state-dir", kDriveStateDir}, 0, "network state restored (idempotent)\n", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += " '" + arg + "'";
    SCOPED_TRACE("tamrel-winclient" + shown);
    const auto got = RunClient(c.args);
    EXPECT_EQ(got.exitCode, c.exitCode) << got.err;
    if (c.out) {
      EXPECT_EQ(got.out, *c.out);
    }
    if (c.err) {
      EXPECT_EQ(got.err, *c.err);
    }
  }
}

TEST_F(WinclientProgram, FlagErrorsExitTwoWithTheDefaultsAndHelpExitsZero) {
  const auto unknown = RunClient({"status", "-bogus"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -bogus\nUsage of status:\n  -accept\n"))
      << unknown.err;
  EXPECT_NE(unknown.err.find("  -state-dir string\n    \truntime state directory (default "), std::string::npos);

  const auto missing = RunClient({"disconnect", "-state-dir"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.starts_with("flag needs an argument: -state-dir\nUsage of disconnect:\n")) << missing.err;

  for (const char* help : {"-help", "--h"}) {
    SCOPED_TRACE(help);
    const auto got = RunClient({"status", help});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with("Usage of status:\n")) << got.err;
  }

  const auto legacy = RunClient({"-server", "192.0.2.1:443", "-nonsense"});
  EXPECT_EQ(legacy.exitCode, 2);
  EXPECT_NE(legacy.err.find("flag provided but not defined: -nonsense\nUsage of "), std::string::npos) << legacy.err;
  EXPECT_NE(legacy.err.find("  -service\n    \trun as Windows service (TamrelTunnel; SYSTEM)\n"), std::string::npos);
}

TEST_F(WinclientProgram, UpdateHelperCommandsComeBeforeHelp) {
  const auto got = RunClient({"qt-update-check", "-h"});
  EXPECT_EQ(got.exitCode, 1);
  EXPECT_EQ(got.out, "{\"ok\":false,\"error\":\"invalid_arguments\"}\n");
}

TEST_F(WinclientProgram, AConfigFileCannotKeepItsControlPlaneOverTheFlags) {
  // The file names a control plane that needs no session; the connect
  // command replaces it with -api-base even when that is not given, so the
  // run falls back to the production base and asks for a sign-in first.
  const std::string config = File("config.json", R"({"api_base": "http://127.0.0.1:9", "session_token": ""})");
  const auto got = RunClient({"connect", "-json", "-config", config, "-api-base", "", "-state-dir", Dir()});
  EXPECT_EQ(got.exitCode, 1);
  EXPECT_NE(got.out.find("\"code\":\"member_session_required\""), std::string::npos) << got.out << got.err;

  const auto unreadable = RunClient({"-config", Dir() + "/missing.json"});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_NE(unreadable.err.find("tamrel/winclient: 配置错误: tamrel/winclient: 读取配置文件失败: "), std::string::npos)
      << unreadable.err;
}

TEST_F(WinclientProgram, SecretsGivenAsFlagsAreNeverPrinted) {
  const std::string secret = "pre-shared-secret-7f3a9c";
  const std::vector<std::vector<std::string>> runs = {
      {"connect", "-psk", secret, "-state-dir", Dir()},
      {"connect", "-json", "-psk=" + secret, "-state-dir", Dir()},
      {"-psk", secret, "-config", Dir() + "/missing.json"},
      {"-psk", secret, "-bogus"},
      {"login", "-api-base", "http://127.0.0.1:9", "-email", "a@example.test", "-password", secret, "-state-dir",
       Dir()},
      {"login", "-json", "-api-base", "http://127.0.0.1:9", "-email", "a@example.test", "-password=" + secret,
       "-state-dir", Dir()},
      {"status", "-psk", secret, "-bogus"},
  };
  for (const auto& args : runs) {
    std::string shown;
    for (const auto& arg : args) shown += " " + arg;
    SCOPED_TRACE("tamrel-winclient" + shown);
    const auto got = RunClient(args);
    EXPECT_NE(got.exitCode, 0);
    EXPECT_EQ(got.out.find(secret), std::string::npos) << got.out;
    EXPECT_EQ(got.err.find(secret), std::string::npos) << got.err;
  }
}

}  // namespace
}  // namespace tamrel::winclient
