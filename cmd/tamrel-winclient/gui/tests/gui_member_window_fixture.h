// Test support for the Points and Referral windows: the test's own thread is
// the GUI thread, with a stand-in main window that hands the windows'
// application messages to their refreshes; the fake control plane on
// loopback as the configured base, a member session saved for it, and a
// gate that holds a background task in a call until the test opens it.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "bridge/crash_report.h"
#include "bridge/crash_spool.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_points_window.h"
#include "cmd/tamrel-winclient/gui/gui_referral_window.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "platform/crypt32.h"
#include "platform/win32k/desktop_control.h"
#include "platform/win32k/script_control.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_member_endpoints.h"

namespace tamrel::winclient::testsupport {

inline constexpr const char* memberWindowHostClass = "TamrelWinclientMemberWindowTestHost";
// Posted behind everything a step queued: the queue has been read up to it.
inline constexpr platform::UINT wmQueueMarker = platform::WM_APP + 61;

inline platform::LRESULT memberWindowHostProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                              platform::LPARAM second) {
  guiApp* app = globalApp.load();
  if (app != nullptr && (message == wmAppPoints || message == wmAppReferral)) {
    refreshPointsDialog(*app);
    refreshReferralDialog(*app);
    return 0;
  }
  return win::DefWindowProcW(window, message, first, second);
}

// Holds whoever calls pass() until open().
class taskGate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Whether a task waits at the gate, waiting for one to arrive.
  bool reached() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kGuiStepLimit, [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

class MemberWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk::ResetDesktop();
    desk::ResetScript();
    desk::UseManualClock();
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-gui-member-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    keyDirectory_.emplace(platform::kDataProtectionDirectoryVariable, (root_ / "dpapi").string());
    previousStateDir_ = winStateDir();
    setWinStateDir((root_ / "state").string());
    bridge::CrashConfig crashes;
    crashes.SpoolDir = (root_ / "crash").string();
    bridge::InstallCrashHandler(crashes);
    SetLanguageFromFlag(langEnglish);
    dpiScale = 1.0;

    auto fake = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(fake) << fake.error().Message();
    fake_ = std::move(*fake);

    app_ = std::make_unique<guiApp>();
    app_->cfg.APIBase = fake_->BaseURL();
    app_->fontSmall = createFont(12, platform::FW_NORMAL);
    app_->fontPill = createFont(13, platform::FW_SEMIBOLD);
    app_->fontButton = createFont(18, platform::FW_EXTRABOLD);
    rethemeBrushes(*app_);
    globalApp.store(app_.get());
    ASSERT_FALSE(registerWindowClass(memberWindowHostClass, memberWindowHostProc));
    ASSERT_FALSE(registerWindowClass(pointsWindowClass, pointsWndProc));
    ASSERT_FALSE(registerWindowClass(referralWindowClass, referralWndProc));
    auto host = createWindow(0, memberWindowHostClass, "host", platform::WS_OVERLAPPED | platform::WS_CAPTION | platform::WS_VISIBLE,
                             0, 0, 420, 680, nullptr, 0);
    ASSERT_TRUE(host) << host.error().Message();
    app_->hwnd = *host;
  }

  void TearDown() override {
    gate_.open();
    if (app_ != nullptr) {
      closePoints(*app_);
      closeReferral(*app_);
    }
    joinGuiTasks();
    globalApp.store(nullptr);
    if (app_ != nullptr) releaseGDI(*app_);
    app_.reset();
    fake_.reset();
    desk::ResetDesktop();
    desk::ResetScript();
    setWinStateDir(previousStateDir_);
    keyDirectory_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    SetLanguageFromFlag(langEnglish);
  }

  void SignIn() {
    base::Error err = SaveMemberSession(
        winStateDir(), MemberSession{.Token = member_.token, .Email = member_.email, .APIBase = fake_->BaseURL()});
    ASSERT_FALSE(err) << err.Message();
  }

  // Dispatches what is queued for the test's thread now: clicks, and the
  // messages of tasks that have posted.
  void Pump() {
    ASSERT_TRUE(win::PostMessageW(app_->hwnd, wmQueueMarker, 0, 0));
    platform::MSG message{};
    while (win::GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != wmQueueMarker) {
      win::TranslateMessage(&message);
      win::DispatchMessageW(&message);
    }
  }
  // Every task started so far has ended and its message was handled.
  void Settle() {
    Pump();
    joinGuiTasks();
    Pump();
  }

  // The user's click on a control of window; false when it is disabled or hidden.
  bool Click(platform::HWND window, int id) {
    platform::HWND control = desk::FindControl(window, id);
    if (control == nullptr || !desk::ClickControl(control)) return false;
    Pump();
    return true;
  }

  desk::WindowInfo Control(platform::HWND window, int id) {
    desk::WindowInfo info;
    EXPECT_TRUE(desk::Describe(desk::FindControl(window, id), info)) << "control " << id;
    return info;
  }
  std::string TextOf(platform::HWND window, int id) { return Control(window, id).text; }
  static bool Enabled(platform::HWND window) {
    desk::WindowInfo info;
    return desk::Describe(window, info) && info.enabled;
  }

  void Screen(platform::HWND window, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TAMREL_BINARY_DIR) / "screens" / "gui";
    std::filesystem::create_directories(folder);
    // The picture waits for every window of the thread to be painted; the
    // stand-in main window is painted by nothing else.
    desk::WaitForIdle(app_->hwnd);
    EXPECT_TRUE(desk::SaveWindowPng(window, (folder / (name + ".png")).string()));
  }

  // Changes what the tasks share, as a task does before it posts.
  template <typename Change>
  void Share(Change change, platform::UINT message) {
    {
      std::lock_guard lock(app_->mu);
      change(*app_);
    }
    ASSERT_TRUE(win::PostMessageW(app_->hwnd, message, 0, 0));
    Pump();
  }

  // The requests that reached path.
  std::size_t RequestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : fake_->Requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  // The crash spool's text: the reports of panics in tasks.
  std::string CrashReports() const {
    std::ifstream in(root_ / "crash" / std::string(bridge::crashSpoolFileName));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<guiApp> app_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  testpeers::FakeMember member_;
  taskGate gate_;

 private:
  std::filesystem::path root_;
  std::string previousStateDir_;
  std::optional<base::testsupport::ScopedEnvironment> keyDirectory_;
};

}  // namespace tamrel::winclient::testsupport
