// The update offer without a window: which offers and clicks are taken, the
// download and its checks against a local HTTPS server, the order of the
// session's end and the installer's start, and the failure reaching the GUI
// thread with the offer left for another try.
#include "cmd/tamrel-winclient/gui/gui_update_offer.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/tests/gui_run_fixture.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "cmd/tamrel-winclient/updates/installer_launch.h"
#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"
#include "platform/standins/argument_record.h"
#include "platform/win32k/script_control.h"
#include "testpeers/http/fake_control_plane.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;

constexpr const char* kVersion = "2099123100001";
constexpr const char* kSetupPath = "/setup.exe";

// What the update's last steps saw, in order.
struct finishRecord {
  std::mutex mu;
  std::vector<std::string> steps;
  bool sessionEndedAtLaunch = false;
  base::Error launchResult;
};

class UpdateOfferTest : public testsupport::updateServerTest {
 protected:
  void SetUp() override {
    updateServerTest::SetUp();
    desk::ResetScript();
    signingKey_.emplace(builtinSetting::updateSigningKey, Key().PublicKey());
    temp_.emplace("TMPDIR", tempDir_.Path().string());
    previousStateDir_ = winStateDir();
    setWinStateDir(tempDir_.Path().string());
    ASSERT_FALSE(SavePrivacyAcceptance(tempDir_.Path().string(), {.PrivacyPolicyAccepted = true}));
    // Any program of ours will do as the installer; this one records how
    // it was started.
    installer_ = testsupport::ReadFileText(std::filesystem::path(TAMREL_STANDIN_PROGRAMS_DIR) / "rundll32.exe");
    recording_.emplace(platform::standins::kRundll32RecordVariable, (tempDir_.Path() / "runs.jsonl").string());
  }
  void TearDown() override {
    run_.release();
    teardownSession(app_);
    joinGuiTasks();
    // A failure nobody showed must not reach the next test's record.
    showUpdateFailure(app_);
    desk::ResetScript();
    setWinStateDir(previousStateDir_);
    updateServerTest::TearDown();
  }

  // An offer of the installer served at kSetupPath, with its own digest and
  // signature unless the test gives others.
  updateOffer Offer(std::optional<std::string> sha = std::nullopt, std::optional<std::string> signature = std::nullopt) {
    Server().Script(kSetupPath, testpeers::Reply{.status = 200, .body = installer_});
    return updateOffer{.Available = true,
                       .LatestVersion = kVersion,
                       .URL = BaseURL() + kSetupPath,
                       .SHA256 = sha.value_or(testsupport::sha256Hex(installer_)),
                       .Signature = signature.value_or(Key().Sign(installer_)),
                       .Notes = "",
                       .Reason = "newer_available"};
  }
  void Take(const updateOffer& offer) {
    std::lock_guard lock(app_.mu);
    app_.offer = offer;
  }
  bool Busy() {
    std::lock_guard lock(app_.mu);
    return app_.updateBusy;
  }
  updateOffer StoredOffer() {
    std::lock_guard lock(app_.mu);
    return app_.offer;
  }
  std::filesystem::path InstallerPath() const { return tempDir_.Path() / (std::string("tamrel-setup-") + kVersion + ".exe"); }

  // Steps that record themselves; the teardown is the real one.
  updateFinish Recording(base::Error launchResult = {}) {
    record_.launchResult = launchResult;
    return {.teardown =
                [this](guiApp& app) {
                  {
                    std::lock_guard lock(record_.mu);
                    record_.steps.push_back("teardown");
                  }
                  teardownSession(app);
                },
            .launch =
                [this](std::shared_ptr<heldInstaller> installer) {
                  std::lock_guard lock(record_.mu);
                  record_.steps.push_back("launch " + installer->path());
                  std::lock_guard appLock(app_.mu);
                  record_.sessionEndedAtLaunch = !app_.sessionDone || app_.sessionDone->closed();
                  return record_.launchResult;
                }};
  }
  // Clicks Update and waits for the update's task to end.
  void ClickAndFinish(updateFinish finish) {
    onUpdateClicked(app_, std::move(finish));
    joinGuiTasks();
  }
  std::vector<std::string> Steps() {
    std::lock_guard lock(record_.mu);
    return record_.steps;
  }

  guiApp app_;
  testsupport::fakeConnectRun run_;
  finishRecord record_;
  testsupport::tempDir tempDir_;
  std::string installer_;

 private:
  std::optional<scopedBuiltinOverride> signingKey_;
  std::optional<base::testsupport::ScopedEnvironment> temp_;
  std::optional<base::testsupport::ScopedEnvironment> recording_;
  std::string previousStateDir_;
};

TEST_F(UpdateOfferTest, OffersAndClicksWhileAnUpdateRunsChangeNothing) {
  const updateOffer first = Offer();
  updateOffer newer = first;
  newer.LatestVersion = "2099123100002";
  struct Case {
    const char* name;
    bool busy;
    bool closing;
    std::function<void(guiApp&)> act;
    updateOffer want;
    bool wantBusy;
  };
  const Case cases[] = {
      {"a newer offer replaces the stored one", false, false, [&](guiApp& app) { setUpdateOffer(app, newer); }, newer,
       false},
      {"an offer while busy is dropped", true, false, [&](guiApp& app) { setUpdateOffer(app, newer); }, first, true},
      {"Later forgets the offer", false, false, [](guiApp& app) { dismissUpdateOffer(app); }, updateOffer{}, false},
      {"Later while busy does nothing", true, false, [](guiApp& app) { dismissUpdateOffer(app); }, first, true},
      {"Update while busy does nothing", true, false, [this](guiApp& app) { onUpdateClicked(app, Recording()); },
       first, true},
      {"Update while closing does nothing", false, true, [this](guiApp& app) { onUpdateClicked(app, Recording()); },
       first, false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(app_.mu);
      app_.offer = first;
      app_.updateBusy = c.busy;
      app_.closing = c.closing;
    }
    c.act(app_);
    joinGuiTasks();
    EXPECT_EQ(StoredOffer(), c.want) << c.name;
    EXPECT_EQ(Busy(), c.wantBusy) << c.name;
  }
  EXPECT_TRUE(Steps().empty());
  EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(UpdateOfferTest, UpdateWithoutAnOfferDoesNothing) {
  ClickAndFinish(Recording());
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Server().Requests().empty());
}

TEST_F(UpdateOfferTest, AFailedDownloadOrCheckDeletesTheFileNeverLaunchesAndLeavesTheOffer) {
  struct Case {
    const char* name;
    std::optional<testpeers::Reply> reply;  // none: the offer's own installer
    std::optional<std::string> sha;
    std::optional<std::string> signature;
    std::string code;
    std::string boxText;
    std::string logLine;
  };
  const std::string downloadText = "Could not download the update. Nothing was installed; please retry.";
  const std::string verifyText = "Update verification failed (signature or checksum mismatch). Nothing was installed.";
  const Case cases[] = {
      {"missing file", testpeers::Reply{.status = 404, .body = "gone"}, std::nullopt, std::nullopt,
       "update_download_failed", downloadText, "tamrel/winclient: 更新下载失败: "},
      {"digest mismatch", std::nullopt, testsupport::sha256Hex("another installer"), std::nullopt,
       "update_verify_failed", verifyText, "tamrel/winclient: 更新校验失败: "},
      {"signature mismatch", std::nullopt, std::nullopt, Key().Sign("another installer"), "update_verify_failed",
       verifyText, "tamrel/winclient: 更新校验失败: "},
  };
  for (const Case& c : cases) {
    desk::ResetScript();
    base::testsupport::LogCapture logs;
    const updateOffer offer = Offer(c.sha, c.signature);
    if (c.reply) Server().Script(kSetupPath, *c.reply);
    Take(offer);

    ClickAndFinish(Recording());

    EXPECT_TRUE(Steps().empty()) << c.name << ": the session was ended or the installer started";
    EXPECT_FALSE(std::filesystem::exists(InstallerPath())) << c.name;
    EXPECT_FALSE(Busy()) << c.name;
    EXPECT_EQ(StoredOffer(), offer) << c.name;
    EXPECT_EQ(logs.Count(c.logLine), 1) << c.name;
    EXPECT_EQ(logs.Count("tamrel/winclient: 更新失败: " + c.code + ": "), 1) << c.name;
    // The box waits for the GUI thread.
    EXPECT_TRUE(desk::MessageBoxesShown().empty()) << c.name;
    showUpdateFailure(app_);
    const auto boxes = desk::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].caption, "Update failed") << c.name;
    EXPECT_EQ(boxes[0].text, c.boxText) << c.name;
    showUpdateFailure(app_);
    EXPECT_EQ(desk::MessageBoxesShown().size(), 1u) << c.name << ": a failure is shown once";
  }
}

TEST_F(UpdateOfferTest, TheSessionEndsBeforeTheInstallerStartsAndTheBusyFlagStays) {
  onConnectClicked(app_, run_.function());
  ASSERT_TRUE(run_.waitUntil([](const testsupport::fakeConnectRun& run) { return run.connected; }));
  Take(Offer());

  ClickAndFinish(Recording());

  EXPECT_EQ(Steps(), (std::vector<std::string>{"teardown", "launch " + InstallerPath().string()}));
  EXPECT_TRUE(record_.sessionEndedAtLaunch);
  EXPECT_TRUE(run_.waitEnded);
  EXPECT_TRUE(Busy());
}

TEST_F(UpdateOfferTest, AnInstallerThatCannotStartIsAnInternalFailureThatClearsTheBusyFlag) {
  Take(Offer());
  ClickAndFinish(Recording(base::NewError("启动安装包失败: refused")));
  EXPECT_EQ(Steps().size(), 2u);
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(StoredOffer().Available);
  showUpdateFailure(app_);
  const auto boxes = desk::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, failInternal("启动安装包失败: refused").En);
}

// The held file is what runs: a file put in its name after the checks is
// never started.
TEST_F(UpdateOfferTest, TheCheckedFileStartsEvenWhenItsNameIsPointedElsewhere) {
  auto held = runUpdateDownload(Offer());
  ASSERT_TRUE(held) << held.error().Error();
  const std::filesystem::path marker = tempDir_.Path() / "swapped-ran";
  const std::filesystem::path other = tempDir_.Path() / "other.exe";
  {
    std::ofstream script(other);
    script << "#!/bin/sh\ntouch " << marker.string() << "\n";
  }
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  std::filesystem::rename(other, InstallerPath());

  std::promise<int> exited;
  ASSERT_FALSE(launchInstaller((*held)->heldPath(), [&](const base::Result<platform::ProcessResult>& ended) {
    exited.set_value(ended ? ended->exitCode : -100);
  }));
  EXPECT_EQ(exited.get_future().get(), 0);
  EXPECT_EQ(testsupport::ReadFileText(tempDir_.Path() / "runs.jsonl"), "[\"/S\"]\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdateOfferTest, TheStartUpCheckRunsOnlyWithACheckURLAndTakesAnAvailableOffer) {
  constexpr const char* kCheckPath = "/api/tamrel/client/update-check";
  const std::string previousURL = updateCheckURL();
  const updateOffer offer = Offer();
  Server().Script(kCheckPath, testpeers::EnvelopeReply(true, {{"update_available", true},
                                                              {"latest_version", offer.LatestVersion},
                                                              {"url", offer.URL},
                                                              {"sha256", offer.SHA256},
                                                              {"signature", offer.Signature}}));
  setUpdateCheckURL("");
  startUpdateCheck(app_);
  joinGuiTasks();
  EXPECT_TRUE(Server().Requests().empty());
  EXPECT_FALSE(StoredOffer().Available);

  setUpdateCheckURL(BaseURL() + kCheckPath);
  base::testsupport::LogCapture logs;
  startUpdateCheck(app_);
  joinGuiTasks();
  setUpdateCheckURL(previousURL);
  EXPECT_EQ(logs.Count(std::string("tamrel/winclient: 更新决策 newer_available（最新 ") + kVersion + "）"), 1);
  EXPECT_EQ(StoredOffer().URL, offer.URL);
  EXPECT_TRUE(StoredOffer().Available);
}

// The offer's two buttons in the running GUI.
class UpdateButtonsTest : public testsupport::GuiWindowTest {
 protected:
  void SetUp() override {
    GuiWindowTest::SetUp();
    temp_.emplace("TMPDIR", tempDir_.Path().string());
    auto started = testpeers::ScriptedServer::Start();
    ASSERT_TRUE(started) << started.error().Message();
    server_ = std::move(*started);
    server_->Script(kSetupPath, testpeers::Reply{.status = 404, .body = "gone"});
  }

  // Shown, enabled: for 106 and 107 alike.
  std::pair<bool, bool> State(int id) {
    desk::WindowInfo info;
    EXPECT_TRUE(desk::Describe(Button(id), info)) << id;
    return {info.visible, info.enabled};
  }

  testsupport::tempDir tempDir_;
  std::optional<base::testsupport::ScopedEnvironment> temp_;
  std::unique_ptr<testpeers::ScriptedServer> server_;
};

TEST_F(UpdateButtonsTest, TheOfferShowsThemAFailedUpdateGivesThemBackAfterItsBoxAndLaterHidesThem) {
  StartGUI();
  for (int id : {idBtnUpdate, idBtnUpdateLater}) EXPECT_EQ(State(id), std::make_pair(false, true)) << id;

  setUpdateOffer(*app_, updateOffer{.Available = true,
                                    .Force = false,
                                    .LatestVersion = kVersion,
                                    .URL = server_->BaseURL() + kSetupPath,
                                    .SHA256 = std::string(64, 'a'),
                                    .Signature = "c2lnbmF0dXJl",
                                    .Notes = "",
                                    .Reason = "newer_available"});
  Idle();
  for (int id : {idBtnUpdate, idBtnUpdateLater}) EXPECT_EQ(State(id), std::make_pair(true, true)) << id;
  Capture("update-offer");

  ASSERT_TRUE(desk::ClickControl(Button(idBtnUpdate)));
  Idle();
  joinGuiTasks();
  Idle();
  const auto boxes = desk::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, hwnd_);
  EXPECT_EQ(boxes[0].caption, "Update failed");
  EXPECT_EQ(boxes[0].text, "Could not download the update. Nothing was installed; please retry.");
  EXPECT_EQ(server_->Requests().size(), 1u);
  for (int id : {idBtnUpdate, idBtnUpdateLater}) EXPECT_EQ(State(id), std::make_pair(true, true)) << id;

  ASSERT_TRUE(desk::ClickControl(Button(idBtnUpdateLater)));
  Idle();
  for (int id : {idBtnUpdate, idBtnUpdateLater}) EXPECT_FALSE(State(id).first) << id;
  std::lock_guard lock(app_->mu);
  EXPECT_FALSE(app_->offer.Available);
  EXPECT_FALSE(app_->updateBusy);
}

}  // namespace
}  // namespace tamrel::winclient
