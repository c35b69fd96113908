#include <filesystem>
#include <cctype>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "cmd/tamrel-winclient/updates/artifact_verify.h"
#include "cmd/tamrel-winclient/updates/installer_launch.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"
#include "platform/standins/argument_record.h"

namespace tamrel::winclient {
namespace {

class ArtifactTest : public testsupport::updateServerTest {
 protected:
  std::filesystem::path Destination() const { return dir_.Path() / "tamrel-setup-2026121300725.exe"; }
  std::filesystem::path Part() const { return dir_.Path() / "tamrel-setup-2026121300725.exe.part"; }
  base::Error Download(http::RedirectPolicy redirects, bool exclusive = true) {
    updateDownloadClient client;
    client.redirects = std::move(redirects);
    return downloadUpdateArtifactWithClient(client, BaseURL() + "/file", Destination().string(), exclusive);
  }

  testsupport::tempDir dir_;
};

TEST_F(ArtifactTest, DownloadFailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<testpeers::Reply> replies;
    http::RedirectPolicy redirects;
    std::string error;
  };
  const Case cases[] = {
      {"redirect not followed", {{.status = 302, .redirectTo = "/elsewhere"}}, http::NoRedirects(),
       "更新包下载服务端返回 302"},
      {"empty 200", {{.status = 200, .body = ""}}, http::FollowRedirects(), "更新包为空（拒绝）"},
      {"server error", {{.status = 500, .body = "no"}}, http::FollowRedirects(), "更新包下载服务端返回 500"},
  };
  for (const auto& c : cases) {
    Server().Script("/file", c.replies);
    base::Error err = Download(c.redirects);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Destination())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Part())) << c.name;
  }
}

TEST_F(ArtifactTest, ABodyCutShortIsADownloadFailureAndRemovesThePart) {
  Server().Script("/file", testpeers::Reply{.status = 200, .body = std::string(200000, 'x'),
                                            .drop = testpeers::Reply::Drop::midBody});
  base::Error err = Download(http::FollowRedirects());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("更新包下载失败: ")) << err.Message();
  EXPECT_FALSE(std::filesystem::exists(Part()));
  EXPECT_FALSE(std::filesystem::exists(Destination()));
}

TEST_F(ArtifactTest, ExclusiveRefusesALeftoverPartWhileOtherwiseItIsReplaced) {
  Server().Script("/file", testpeers::Reply{.status = 200, .body = "new"});
  testsupport::WriteFileText(Part(), "leftover from another run");
  base::Error err = Download(http::FollowRedirects(), true);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("创建更新包临时文件失败: ")) << err.Message();
  EXPECT_EQ(testsupport::ReadFileText(Part()), "leftover from another run");

  testsupport::WriteFileText(Destination(), "old");
  ASSERT_FALSE(Download(http::FollowRedirects(), false));
  EXPECT_EQ(testsupport::ReadFileText(Destination()), "new");
  EXPECT_FALSE(std::filesystem::exists(Part()));
}

TEST_F(ArtifactTest, AnEmptyURLIsRefusedBeforeAnyRequest) {
  updateDownloadClient client;
  base::Error err = downloadUpdateArtifactWithClient(client, " \t", Destination().string(), true);
  EXPECT_EQ(err.Message(), "更新包地址为空");
  EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(ArtifactTest, VerificationChecksHashThenSignature) {
  const std::string content = "the installer";
  testsupport::WriteFileText(Destination(), content);
  const std::string path = Destination().string();
  const std::string good = Key().Sign(content);
  const std::string wrong = Key().Sign("another file");
  struct Case {
    const char* name;
    std::string sha;
    std::string signature;
    std::string error;  // "" for success; a prefix otherwise
  };
  const Case cases[] = {
      {"both good", testsupport::sha256Hex(content), good, ""},
      {"upper-case hash", [&] { std::string upper = testsupport::sha256Hex(content); for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); return upper; }(), good, ""},
      {"no hash still needs the signature", " ", "", "更新包签名缺失（拒绝安装）"},
      {"no hash, good signature", "", good, ""},
      {"hash mismatch", testsupport::sha256Hex("x"), good, "更新包 sha256 不匹配（拒绝安装）"},
      {"wrong signature", testsupport::sha256Hex(content), wrong, "验签失败"},
  };
  for (const auto& c : cases) {
    base::Error err = verifyUpdateArtifactFile(path, c.sha, c.signature, Key().PublicKey());
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_TRUE(err.Message().starts_with(c.error)) << c.name << ": " << err.Message();
    }
  }
  base::Error missing = verifyUpdateArtifactFile((dir_.Path() / "absent").string(), "ab", good, Key().PublicKey());
  EXPECT_TRUE(missing.Message().starts_with("读取更新包文件失败: ")) << missing.Message();
}

// Download, verify, launch as the GUI's update offer chains them: only a
// file whose signature passes reaches the installer.
TEST_F(ArtifactTest, OnlyAVerifiedInstallerIsStartedAndSilently) {
  const std::string installer = testsupport::ReadFileText(TAMREL_INSTALLER_STANDIN);
  const std::filesystem::path record = dir_.Path() / "installer-record";
  base::testsupport::ScopedEnvironment recording(platform::standins::kInstallerRecordVariable, record.string());

  for (bool signedRight : {false, true}) {
    Server().Script("/file", testpeers::Reply{.status = 200, .body = installer});
    std::filesystem::remove(Destination());
    ASSERT_FALSE(Download(http::FollowRedirects()));
    std::filesystem::permissions(Destination(), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    std::string signature = signedRight ? Key().Sign(installer) : Key().Sign(installer + "tampered");

    std::promise<int> exited;
    base::Error err = verifyUpdateArtifactFile(Destination().string(), testsupport::sha256Hex(installer), signature,
                                               Key().PublicKey());
    if (!err) {
      err = launchInstaller(Destination().string(), [&](const base::Result<platform::ProcessResult>& ended) {
        exited.set_value(ended ? ended->exitCode : -100);
      });
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(exited.get_future().get(), 0);
    }
    EXPECT_EQ(err.operator bool(), !signedRight);
  }
  EXPECT_EQ(testsupport::ReadFileText(record), "[\"/S\"]\n");
}

}  // namespace
}  // namespace tamrel::winclient
