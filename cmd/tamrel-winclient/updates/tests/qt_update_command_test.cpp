#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/drive_paths.h"
#include "cmd/tamrel-winclient/updates/qt_stage_dir.h"
#include "cmd/tamrel-winclient/updates/qt_update_command.h"
#include "cmd/tamrel-winclient/updates/qt_update_production.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"
#include "platform/file_security.h"

namespace tamrel::winclient {
namespace {

constexpr const char* kCurrent = "2026121300724";
constexpr const char* kOffered = "2026121300725";
constexpr const char* kDownloadPath = "/downloads/tamrel-setup-2026121300725.exe";

struct commandRun {
  int exitCode;
  std::string output;
};

commandRun run(std::string_view command, std::vector<std::string> arguments, const qtUpdateDeps& deps) {
  std::ostringstream output;
  int code = runQtUpdateCommand(command, arguments, kCurrent, deps, output);
  return {code, output.str()};
}

TEST(RunQtUpdateCommand, MalformedCommandLinesAnswerInvalidArguments) {
  bool checked = false;
  qtUpdateDeps deps{.check = [&](std::string_view) -> base::Result<bridge::UpdateInfo> {
                      checked = true;
                      return testsupport::updateReply(false, "");
                    },
                    .newStageDir = {},
                    .download = {},
                    .pubkey = {}};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"qt-update-check", {"x"}},
      {"qt-update-stage", {}},
      {"qt-update-stage", {"--expected-build", "202612130072"}},
      {"qt-update-stage", {"--expected-build", "20261213007250"}},
      {"qt-update-stage", {"--expected-build", "202612130072x"}},
      {"qt-update-stage", {"--build", kOffered}},
      {"qt-update-stage", {"--expected-build", kOffered, "x"}},
      {"qt-update-other", {}},
  };
  for (const auto& [command, arguments] : cases) {
    commandRun result = run(command, arguments, deps);
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_EQ(result.output, "{\"ok\":false,\"error\":\"invalid_arguments\"}\n") << command;
  }
  EXPECT_FALSE(checked);
}

TEST(RunQtUpdateCommand, CheckAnswers) {
  struct Case {
    const char* name;
    base::Result<bridge::UpdateInfo> reply;
    const char* line;
    int exitCode;
  };
  const Case cases[] = {
      {"nothing available", testsupport::updateReply(false, kOffered, "", "", "", true),
       "{\"ok\":true,\"data\":{\"available\":false,\"build_id\":\"\",\"force\":false}}\n", 0},
      {"check failed", base::Fail(base::NewError("down")), "{\"ok\":false,\"error\":\"check_failed\"}\n", 1},
      {"offer refused", testsupport::updateReply(true, kOffered, "x", std::string(64, 'a'), std::string(86, 'A') + "=="),
       "{\"ok\":false,\"error\":\"invalid_offer\"}\n", 1},
  };
  for (const auto& c : cases) {
    qtUpdateDeps deps{.check = [&](std::string_view) { return c.reply; }, .newStageDir = {}, .download = {}, .pubkey = {}};
    commandRun result = run("qt-update-check", {}, deps);
    EXPECT_EQ(result.output, c.line) << c.name;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
  }
}

TEST(RunQtUpdateCommand, AnAnswerThatCannotBeWrittenUndoesTheStage) {
  testsupport::tempDir dir;
  const auto stage = dir.Path() / "qt-update-0";
  std::string content = "installer";
  testsupport::signingKey key;
  qtUpdateDeps deps{
      .check = [&](std::string_view) -> base::Result<bridge::UpdateInfo> {
        return testsupport::updateReply(true, kOffered, kDownloadPath, testsupport::sha256Hex(content),
                                        key.Sign(content));
      },
      .newStageDir = [&]() -> base::Result<std::string> {
        std::filesystem::create_directory(stage);
        return stage.string();
      },
      .download = [&](const std::string&, const std::string& destination, const std::string&) -> base::Error {
        testsupport::WriteFileText(destination, content);
        return {};
      },
      .pubkey = [&] { return key.PublicKey(); }};
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(runQtUpdateCommand("qt-update-stage", {"--expected-build", kOffered}, kCurrent, deps, broken), 1);
  EXPECT_FALSE(std::filesystem::exists(stage));
}

// The production operations against the scripted HTTPS server standing in
// for the production control plane.
class QtUpdateStageTest : public testsupport::updateServerTest {
 protected:
  std::string content_ = std::string(100000, 'i') + "installer";

  void ScriptOffer(std::string url, std::string signature) {
    nlohmann::json data = {{"update_available", true}, {"latest_version", kOffered}, {"url", std::move(url)},
                           {"sha256", testsupport::sha256Hex(content_)}, {"signature", std::move(signature)},
                           {"notes", ""}, {"force", false}};
    Server().Script("/api/tamrel/client/update-check",
                    testpeers::Reply{.status = 200, .body = nlohmann::json{{"ok", true}, {"data", data}}.dump()});
  }

  qtUpdateDeps Deps() {
    qtUpdateDeps deps = qtProductionUpdateDeps();
    deps.pubkey = [this] { return Key().PublicKey(); };
    return deps;
  }

  commandRun Stage(const std::string& build = kOffered) { return run("qt-update-stage", {"--expected-build", build}, Deps()); }

  // The stage directories left under the root.
  std::vector<std::filesystem::path> StageDirs() const {
    std::vector<std::filesystem::path> dirs;
    if (!std::filesystem::exists(StageRoot())) return dirs;
    for (const auto& entry : std::filesystem::directory_iterator(StageRoot())) dirs.push_back(entry.path());
    return dirs;
  }
};

TEST_F(QtUpdateStageTest, StagesTheVerifiedInstallerInAPrivateDirectory) {
  ScriptOffer(kDownloadPath, Key().Sign(content_));
  Server().Script(kDownloadPath, testpeers::Reply{.status = 200, .body = content_});

  commandRun result = Stage();
  ASSERT_EQ(result.exitCode, 0) << result.output;
  auto answer = nlohmann::ordered_json::parse(result.output);
  EXPECT_EQ(result.output.find("{\"ok\":true,\"data\":{\"build_id\":\"2026121300725\",\"setup_path\":"), 0u);
  const std::string setupPath = answer["data"]["setup_path"];
  EXPECT_THAT(setupPath, testing::MatchesRegex(
                             R"(C:\\Users\\ana\\AppData\\Local\\TamrelQtUpdate\\qt-update-[0-9a-f]{32}\\tamrel-setup-2026121300725\.exe)"));
  EXPECT_EQ(answer["data"]["sha256"], testsupport::sha256Hex(content_));
  EXPECT_EQ(testsupport::ReadFileText(platform::HostPathOf(setupPath)), content_);
  EXPECT_FALSE(std::filesystem::exists(platform::HostPathOf(setupPath) + ".part"));

  // The check asked the production endpoint for this build on Windows.
  auto checks = Server().Requests();
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.front().path, "/api/tamrel/client/update-check");
  EXPECT_EQ(checks.front().query, "current_version=2026121300724&platform=windows");

  // Root and stage directory are private to the user.
  const auto expected = qtStageDescriptor(platform::SidOfUid(geteuid()));
  for (const auto& dir : {StageRoot(), std::filesystem::path(platform::HostPathOf(setupPath)).parent_path()}) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    auto actual = platform::ReadFileSecurity(fd, st);
    close(fd);
    ASSERT_TRUE(actual) << dir;
    EXPECT_TRUE(qtStageRootDACLMatches(*actual, expected)) << dir;
    EXPECT_EQ(st.st_mode & 07, 0u) << dir;  // Users and Everyone have no entry
  }
}

TEST_F(QtUpdateStageTest, FailuresLeaveNoStageDirectory) {
  struct Case {
    const char* name;
    std::string offerURL;
    bool badSignature;
    std::vector<testpeers::Reply> download;
    std::string expectedBuild;
    const char* code;
  };
  const std::string origin = BaseURL();
  const Case cases[] = {
      {"wrong build", kDownloadPath, false, {{.status = 200, .body = content_}}, "2026121300726", "offer_changed"},
      {"empty body", kDownloadPath, false, {{.status = 200, .body = ""}}, kOffered, "download_failed"},
      {"status 404", kDownloadPath, false, {{.status = 404, .body = "gone"}}, kOffered, "download_failed"},
      {"bad signature", kDownloadPath, true, {{.status = 200, .body = content_}}, kOffered, "verification_failed"},
      {"redirect off the download paths", kDownloadPath, false,
       {{.status = 302, .redirectTo = origin + "/elsewhere/tamrel-setup-2026121300725.exe"}}, kOffered,
       "download_failed"},
      {"body cut short", kDownloadPath, false, {{.status = 200, .body = content_, .drop = testpeers::Reply::Drop::midBody}},
       kOffered, "download_failed"},
  };
  for (const auto& c : cases) {
    ScriptOffer(c.offerURL, c.badSignature ? Key().Sign(content_ + "x") : Key().Sign(content_));
    Server().Script(kDownloadPath, c.download);
    commandRun result = Stage(c.expectedBuild);
    EXPECT_EQ(result.output, "{\"ok\":false,\"error\":\"" + std::string(c.code) + "\"}\n") << c.name;
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_TRUE(StageDirs().empty()) << c.name;
  }
}

// Four redirects, each to an accepted location, are followed; a fifth is not.
TEST_F(QtUpdateStageTest, FollowsAtMostFourCheckedRedirects) {
  const std::string releases = "/api/tamrel/client/releases/download/rel_00000000000000";
  auto location = [&](int i) { return releases + "0" + std::to_string(i) + "/tamrel-setup-2026121300725.exe"; };
  for (int redirects : {4, 5}) {
    ScriptOffer(kDownloadPath, Key().Sign(content_));
    Server().Script(kDownloadPath, testpeers::Reply{.status = 302, .redirectTo = location(1)});
    for (int i = 1; i < redirects; ++i) {
      Server().Script(location(i), testpeers::Reply{.status = 302, .redirectTo = BaseURL() + location(i + 1)});
    }
    Server().Script(location(redirects), testpeers::Reply{.status = 200, .body = content_});
    commandRun result = Stage();
    if (redirects == 4) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
    } else {
      EXPECT_EQ(result.output, "{\"ok\":false,\"error\":\"download_failed\"}\n");
      EXPECT_EQ(StageDirs().size(), 1u);  // the one the four-hop stage kept
    }
  }
}

TEST_F(QtUpdateStageTest, ARootWithAnotherEntryIsNotRepaired) {
  ScriptOffer(kDownloadPath, Key().Sign(content_));
  Server().Script(kDownloadPath, testpeers::Reply{.status = 200, .body = content_});
  std::filesystem::create_directory(StageRoot());
  auto descriptor = qtStageDescriptor(platform::SidOfUid(geteuid()));
  descriptor.dacl.push_back(platform::Ace{.type = platform::ACCESS_ALLOWED_ACE_TYPE, .flags = 0, .mask = 0x1200a9,
                                          .sid = platform::kUsersSid});
  int fd = open(StageRoot().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_TRUE(platform::WriteFileSecurity(fd, st, descriptor));
  close(fd);

  commandRun result = Stage();
  EXPECT_EQ(result.output, "{\"ok\":false,\"error\":\"staging_failed\"}\n");
  EXPECT_TRUE(StageDirs().empty());
}

TEST_F(QtUpdateStageTest, TheCheckTakesNoRedirect) {
  Server().Script("/api/tamrel/client/update-check", testpeers::Reply{.status = 302, .redirectTo = "/elsewhere"});
  auto checked = qtCheckProductionUpdate(kCurrent);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message().find("update control redirect rejected") != std::string::npos, true)
      << checked.error().Message();
  EXPECT_EQ(Server().Requests().size(), 1u);
}

TEST(QtControlTransport, PassesOnlyAGetOfTheEndpoint) {
  struct answering : http::Transport {
    int calls = 0;
    base::Result<http::Response> RoundTrip(const http::Request&, const http::RoundTripOptions&) override {
      ++calls;
      http::Response response;
      response.status = 200;
      return response;
    }
  };
  auto inner = std::make_shared<answering>();
  qtControlTransport transport("https://api.example.test/api/tamrel/client/update-check", inner);
  struct Case {
    const char* method;
    const char* url;
    bool passed;
  };
  const Case cases[] = {
      {"GET", "https://api.example.test/api/tamrel/client/update-check?platform=windows", true},
      {"POST", "https://api.example.test/api/tamrel/client/update-check", false},
      {"GET", "http://api.example.test/api/tamrel/client/update-check", false},
      {"GET", "https://other.example/api/tamrel/client/update-check", false},
      {"GET", "https://api.example.test:444/api/tamrel/client/update-check", false},
      {"GET", "https://u@api.example.test/api/tamrel/client/update-check", false},
      {"GET", "https://api.example.test/api/tamrel/client/update%2Dcheck", false},
  };
  for (const auto& c : cases) {
    int before = inner->calls;
    auto response = transport.RoundTrip(http::Request{.method = c.method, .url = c.url, .headers = {}, .body = {}}, {});
    EXPECT_EQ(response.has_value(), c.passed) << c.url;
    EXPECT_EQ(inner->calls - before, c.passed ? 1 : 0) << c.url;
    if (!c.passed) {
      EXPECT_EQ(response.error().Message(), "unexpected update control route") << c.url;
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
