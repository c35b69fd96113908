// Test support for the Account and Devices windows: a GUI thread of the
// test's own with a stand-in main window that does what the main window
// does with the account messages (refresh on wmAppAccount, close on
// wmAppAccountClose), the fake control plane over HTTPS trusted through
// the CA file, a state directory and data-protection keys of the test's
// own, the browser's starts recorded, and the way to wait until every
// account task has ended and its message has been handled.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testsupport/scoped_environment.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/gui/gui_account_window.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_devices_window.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_host_thread.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "http/client.h"
#include "platform/crypt32.h"
#include "platform/standins/argument_record.h"
#include "platform/win32k/desktop_control.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_member_endpoints.h"
#include "testpeers/stream_certs.h"

namespace tamrel::winclient::testsupport {

inline constexpr const char* accountHostClass = "TamrelWinclientAccountTestHost";

inline platform::LRESULT accountHostProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                         platform::LPARAM second) {
  if (runPostedStep(message, second)) return 0;
  guiApp* app = globalApp.load();
  switch (message) {
    case wmAppAccount:
      if (app != nullptr) {
        refreshAccountDialog(*app);
        refreshDevDialog(*app);
      }
      return 0;
    case wmAppAccountClose:
      if (app != nullptr) closeAccount(*app);
      return 0;
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

class AccountWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = testpeers::TestCertificates::Make({"127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_.emplace(std::move(*made));
  }
  static void TearDownTestSuite() { certs_.reset(); }

  void SetUp() override {
    desk::ResetDesktop();
    desk::ResetScript();
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-gui-account-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "state");
    previousStateDir_ = winStateDir();
    setWinStateDir(StateDir());
    keys_.emplace(platform::kDataProtectionDirectoryVariable, (root_ / "dpapi").string());
    trustedCA_.emplace(http::caFileVariable, certs_->CAFile());
    rundll32_.emplace(platform::standins::kRundll32RecordVariable, (root_ / "rundll32.jsonl").string());
    auto started = testpeers::FakeControlPlane::Start(
        {.scheme = testpeers::Scheme::https,
         .tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()}});
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    app_.cfg.APIBase = fake_->BaseURL();
    SetLanguageFromFlag(langEnglish);
  }

  void TearDown() override {
    joinGuiTasks();
    if (gui_.joinable()) {
      OnGui([this] {
        closeAccount(app_);
        win::DestroyWindow(app_.hwnd);
        win::PostQuitMessage(0);
      });
      gui_.join();
    }
    globalApp.store(nullptr);
    dpiScale = 1.0;
    desk::ResetDesktop();
    desk::ResetScript();
    fake_.reset();
    rundll32_.reset();
    trustedCA_.reset();
    keys_.reset();
    setWinStateDir(previousStateDir_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    SetLanguageFromFlag(langEnglish);
  }

  // The GUI thread with the stand-in main window in its message loop.
  void StartGui(platform::UINT dpi = 96) {
    desk::SetSystemDpi(dpi);
    dpiScale = dpi / 96.0;
    startHostGui(gui_, app_, {accountHostClass, accountHostProc}, {{accountWindowClass, accountWndProc}});
  }

  // Opens the Account window and waits for what its opening started.
  void OpenAccount() {
    if (!gui_.joinable()) StartGui();
    OnGui([this] { openAccount(app_); });
    Settle();
    account_ = app_.hwndAcct;
    ASSERT_NE(account_, nullptr);
  }
  void OpenDevices() {
    ClickIn(account_, idAcctDevices);
    Settle();
    devices_ = app_.hwndDevices;
    ASSERT_NE(devices_, nullptr);
  }

  // Runs task on the GUI thread and waits for it.
  void OnGui(const std::function<void()>& task) { runOnHostGui(app_, task); }

  void Idle() {
    ASSERT_TRUE(desk::WaitForIdle(app_.hwnd));
    for (platform::HWND window : {account_, devices_}) {
      desk::WindowInfo info;
      if (window != nullptr && desk::Describe(window, info)) {
        ASSERT_TRUE(desk::WaitForIdle(window));
      }
    }
  }
  // Every task has ended and the GUI has handled what they posted.
  void Settle() {
    joinGuiTasks();
    Idle();
  }

  // A user's click; false when the control is missing or disabled.
  bool ClickIn(platform::HWND window, int id) {
    const bool clicked = desk::ClickControl(desk::FindControl(window, id));
    Idle();
    return clicked;
  }
  std::string TextOf(platform::HWND window, int id) {
    desk::WindowInfo info;
    EXPECT_TRUE(desk::Describe(desk::FindControl(window, id), info)) << id;
    return info.text;
  }
  bool Enabled(platform::HWND window, int id) {
    desk::WindowInfo info;
    EXPECT_TRUE(desk::Describe(desk::FindControl(window, id), info)) << id;
    return info.enabled;
  }
  bool Exists(platform::HWND window) {
    desk::WindowInfo info;
    return window != nullptr && desk::Describe(window, info);
  }
  bool MainEnabled() {
    desk::WindowInfo info;
    return desk::Describe(app_.hwnd, info) && info.enabled;
  }
  void Type(int id, const std::string& text) { ASSERT_TRUE(desk::TypeText(desk::FindControl(account_, id), text)); }

  // A session saved for base (the fake's when empty).
  void SaveSession(std::string base = "") {
    ASSERT_FALSE(SaveMemberSession(StateDir(), {.Token = member_.token,
                                                .Email = member_.email,
                                                .APIBase = base.empty() ? fake_->BaseURL() : base}));
  }
  // Signed in as the GUI start leaves it: the session saved and the
  // account fetched.
  void SignedIn() {
    testpeers::ScriptMemberFlow(*fake_, member_);
    SaveSession();
    if (!gui_.joinable()) StartGui();
    OnGui([this] { refreshAccountAsync(app_); });
    Settle();
  }

  accountView Account() {
    std::lock_guard lock(app_.mu);
    return app_.acct;
  }
  bool Busy() {
    std::lock_guard lock(app_.mu);
    return app_.acctBusy;
  }
  int RequestsTo(const std::string& path) {
    int n = 0;
    for (const auto& request : fake_->Requests()) n += request.path == path;
    return n;
  }
  // The argument lists the browser's handler was started with.
  std::vector<nlohmann::json> BrowserStarts() {
    std::vector<nlohmann::json> runs;
    std::ifstream record(root_ / "rundll32.jsonl");
    for (std::string line; std::getline(record, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }

  // The window's picture, also saved as screens/gui/<name>.png.
  desk::Picture Screen(platform::HWND window, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TAMREL_BINARY_DIR) / "screens" / "gui";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(desk::SaveWindowPng(window, (folder / (name + ".png")).string()));
    desk::Picture picture;
    EXPECT_TRUE(desk::CaptureWindow(window, picture));
    return picture;
  }

  std::string StateDir() const { return (root_ / "state").string(); }

  guiApp app_;
  platform::HWND account_ = nullptr;
  platform::HWND devices_ = nullptr;
  testpeers::FakeMember member_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  std::filesystem::path root_;

 private:
  static inline std::optional<testpeers::TestCertificates> certs_;
  std::thread gui_;
  std::string previousStateDir_;
  std::optional<base::testsupport::ScopedEnvironment> keys_;
  std::optional<base::testsupport::ScopedEnvironment> trustedCA_;
  std::optional<base::testsupport::ScopedEnvironment> rundll32_;
};

}  // namespace tamrel::winclient::testsupport
