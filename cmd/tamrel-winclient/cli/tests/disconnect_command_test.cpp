#include "cmd/tamrel-winclient/cli/disconnect_command.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testsupport/captured_file.h"
#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/cli/tests/state_dir_fixture.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/clientcore/tests/language_scope.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using base::testsupport::CapturedFile;
using testsupport::kStateDir;
using testsupport::LanguageScope;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kAdminEn =
    "Administrator rights required: connect and disconnect need administrator rights. Run as administrator.";
constexpr const char* kAdminZh = "需要管理員權限：連線與斷線需要管理員權限。請以管理員身分執行。";
constexpr const char* kUnknownOwnership = "运行态归属未知（旧版格式），拒绝广拆路由/DNS；状态保留";

// What a standard stream of the process receives while this lives.
class CapturedStandardStream {
 public:
  CapturedStandardStream(std::FILE* stream) : stream_(stream) {
    std::fflush(stream_);
    saved_ = dup(fileno(stream_));
    dup2(fileno(file_.get()), fileno(stream_));
  }
  ~CapturedStandardStream() {
    std::fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
  }
  CapturedStandardStream(const CapturedStandardStream&) = delete;
  CapturedStandardStream& operator=(const CapturedStandardStream&) = delete;

  std::string Text() {
    std::fflush(stream_);
    return file_.Text();
  }

 private:
  std::FILE* stream_;
  CapturedFile file_;
  int saved_ = -1;
};

class DisconnectCommand : public testsupport::StateDirCommand {
 protected:
  void SeedRecordAndRoutes(const WinRunState& record) {
    host_->Seed(testsupport::withOwnedRoutes(winhost::testsupport::TypicalHost(), record));
    ASSERT_FALSE(SaveWinRunState(kStateDir, record));
  }
  bool HostUntouched() { return host_->Read().Calls.empty(); }
  bool HostRestored() { return host_->Read().Routes == winhost::testsupport::TypicalHost().Routes; }
};

// This very process as a run's owner, with the identity a live owner is
// recognised by.
WinRunState ownedByThisProcess() {
  WinRunState record = testsupport::routesCreatedBy(getpid());
  record.Exe = testsupport::thisProgramImage();
  if (auto created = processCreated(getpid())) record.ProcessCreated = *created;
  return record;
}

TEST_F(DisconnectCommand, NotElevatedFailsBeforeTouchingAnything) {
  SeedRecordAndRoutes(testsupport::routesCreatedBy(testsupport::goneProcessID()));
  const std::string recordBefore = RecordBytes();
  scopedElevationOverride notElevated(false);

  CapturedFile out;
  const base::Error err = runDisconnectMode(kStateDir, true, false, out.get());
  const classifiedError* classified = FindClassified(err);
  ASSERT_NE(classified, nullptr) << err.Message();
  EXPECT_EQ(classified->Kind, guiFailTunPermission);
  EXPECT_EQ(classified->Code, "admin_required");
  EXPECT_EQ(classified->Detail, "disconnect 需要管理员权限（netsh 收尾）");
  EXPECT_EQ(classified->En, kAdminEn);
  EXPECT_EQ(classified->Zh, kAdminZh);
  EXPECT_EQ(out.Text(), "");

  CapturedFile uninstallOut, uninstallErr;
  base::testsupport::LogCapture logs;
  EXPECT_EQ(runUninstallRecoverMode(kStateDir, false, uninstallOut.get(), uninstallErr.get()), uninstallFailed);
  EXPECT_EQ(uninstallOut.Text(), "");
  EXPECT_EQ(uninstallErr.Text(), std::string("error: ") + kAdminEn + "\n");
  EXPECT_EQ(logs.Count("admin_required: --uninstall-recover 需要管理员权限（netsh/route 收尾）"), 1);

  EXPECT_EQ(RecordBytes(), recordBefore);
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{"state.json"});
  EXPECT_TRUE(HostUntouched());
}

TEST_F(DisconnectCommand, DeadOwnersRecordIsRestoredAndRemoved) {
  SeedRecordAndRoutes(testsupport::routesCreatedBy(testsupport::goneProcessID()));
  scopedElevationOverride elevated(true);
  CapturedFile out;

  const base::Error err = runDisconnectMode(kStateDir, true, false, out.get());

  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(out.Text(), "{\"data\":{\"cleaned\":true,\"stopped_pid\":0},\"ok\":true}\n");
  EXPECT_TRUE(HostRestored());
  EXPECT_FALSE(HoldsRecord());

  // Again, with nothing left: the same answer, in words.
  const struct {
    const char* lang;
    const char* line;
  } texts[] = {
      {"en", "disconnected, cleaned up (idempotent)\n"},
      {"zh-Hant", "已斷開並清理完畢（幂等）\n"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.lang);
    LanguageScope language(c.lang);
    CapturedFile again;
    ASSERT_FALSE(runDisconnectMode(kStateDir, false, false, again.get()));
    EXPECT_EQ(again.Text(), c.line);
  }
}

// A live owner under recover-only, and a record that cannot be read: an
// internal failure with nothing signalled, removed or changed on the host.
TEST_F(DisconnectCommand, RefusalsLeaveRecordAndHostAlone) {
  scopedElevationOverride elevated(true);
  const struct {
    const char* name;
    std::optional<WinRunState> record;  // none: corrupt bytes
    const char* detail;
  } cases[] = {
      {"recover-only with a live owner", ownedByThisProcess(), "recovery-only mode never signals a live owner"},
      {"corrupt record", std::nullopt, "状态文件损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) {
      SeedRecordAndRoutes(*c.record);
    } else {
      WriteRecordBytes("{\"pid\": ");
    }
    const std::string recordBefore = RecordBytes();
    CapturedFile out;

    const base::Error err = runDisconnectMode(kStateDir, true, true, out.get());

    const classifiedError* classified = FindClassified(err);
    ASSERT_NE(classified, nullptr) << err.Message();
    EXPECT_EQ(classified->Code, "internal_error");
    EXPECT_THAT(classified->Detail, HasSubstr(c.detail));
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(RecordBytes(), recordBefore);
    EXPECT_EQ(LeftFiles(), std::vector<std::string>{"state.json"}) << "nothing left behind";
    EXPECT_TRUE(HostUntouched());
  }
}

TEST_F(DisconnectCommand, UninstallRecoveryOutcomes) {
  scopedElevationOverride elevated(true);
  WinRunState oldFormat = testsupport::routesCreatedBy(testsupport::goneProcessID());
  oldFormat.AdapterGUID.clear();
  WinRunState ownerOnly;
  ownerOnly.PID = testsupport::goneProcessID();
  ownerOnly.OwnerToken = testsupport::kOwnerToken;
  ownerOnly.State = "starting";
  const std::string recovered = "{\"data\":{\"recovered\":true,\"residual\":true},\"ok\":true}\n";
  const struct {
    const char* name;
    std::optional<WinRunState> record;
    const char* bytes;  // written as the record when there is none
    int wantExit;
    std::string wantOut;
    bool recordKept;
  } cases[] = {
      {"no record", std::nullopt, nullptr, uninstallRecovered,
       "{\"data\":{\"recovered\":true,\"residual\":false},\"ok\":true}\n", false},
      {"dead owner's routes", testsupport::routesCreatedBy(testsupport::goneProcessID()), nullptr, uninstallRecovered,
       recovered, false},
      {"service failure marker", MergeWinErrorState(std::nullopt, "connect failed"), nullptr, uninstallRecovered,
       recovered, false},
      {"owner only", ownerOnly, nullptr, uninstallRecovered, recovered, false},
      {"old format", oldFormat, nullptr, uninstallRefusedUnknownOwner,
       std::string(R"({"error":{"code":"internal_error","category":"local","message":"Internal error: )") +
           kUnknownOwnership + "\"},\"ok\":false}\n",
       true},
      {"corrupt", std::nullopt, "{\"pid\": ", uninstallFailed, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->Seed(winhost::testsupport::TypicalHost());
    ASSERT_FALSE(RemoveWinRunState(kStateDir));
    if (c.record) SeedRecordAndRoutes(*c.record);
    if (c.bytes) WriteRecordBytes(c.bytes);
    const std::string recordBefore = HoldsRecord() ? RecordBytes() : "";
    CapturedFile out, errOut;

    EXPECT_EQ(runUninstallRecoverMode(kStateDir, true, out.get(), errOut.get()), c.wantExit);

    if (c.wantOut.empty()) {
      EXPECT_THAT(out.Text(), HasSubstr("\"code\":\"internal_error\""));
    } else {
      EXPECT_EQ(out.Text(), c.wantOut);
    }
    EXPECT_EQ(errOut.Text(), "");
    EXPECT_EQ(HoldsRecord(), c.recordKept);
    if (c.recordKept) {
      EXPECT_EQ(RecordBytes(), recordBefore);
      EXPECT_TRUE(HostUntouched());
    }
    EXPECT_TRUE(HostRestored() || c.recordKept);
  }
}

TEST_F(DisconnectCommand, UninstallRecoveryTellsItInBothLanguages) {
  scopedElevationOverride elevated(true);
  const struct {
    const char* lang;
    const char* line;
  } texts[] = {
      {"en", "network state restored (idempotent)\n"},
      {"zh-Hant", "網路狀態已還原（幂等）\n"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.lang);
    LanguageScope language(c.lang);
    CapturedFile out, errOut;
    EXPECT_EQ(runUninstallRecoverMode(kStateDir, false, out.get(), errOut.get()), uninstallRecovered);
    EXPECT_EQ(out.Text(), c.line);
    EXPECT_EQ(errOut.Text(), "");
  }
}

TEST_F(DisconnectCommand, UninstallRecoverFlags) {
  LanguageScope restoreLanguage("en");
  const std::string previousStateDir = winStateDir();
  scopedElevationOverride notElevated(false);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int wantExit;
    const char* wantErr;  // the start of standard error
    const char* wantOut;  // contained in standard output
  } cases[] = {
      {"undefined flag", {"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of uninstall-recover:\n", ""},
      {"help", {"-help"}, 0, "Usage of uninstall-recover:\n", ""},
      {"flags taken", {"-json", "-lang", "zh-Hant", "-state-dir", kStateDir}, uninstallFailed, "",
       "\"code\":\"admin_required\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int exitCode = -1;
    std::string out, err;
    {
      CapturedStandardStream capturedOut(stdout), capturedErr(stderr);
      exitCode = runUninstallRecoverFlag(c.args);
      out = capturedOut.Text();
      err = capturedErr.Text();
    }
    EXPECT_EQ(exitCode, c.wantExit);
    EXPECT_THAT(err, StartsWith(c.wantErr));
    EXPECT_THAT(out, HasSubstr(c.wantOut));
  }
  EXPECT_EQ(lang(), langTraditionalChinese);
  EXPECT_EQ(winStateDir(), kStateDir);
  EXPECT_EQ(LeftFiles(), std::vector<std::string>{});
  setWinStateDir(previousStateDir);
}

}  // namespace
}  // namespace tamrel::winclient
