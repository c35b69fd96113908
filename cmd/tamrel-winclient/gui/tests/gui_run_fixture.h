// Test support for the GUI's connect run without a window: an application
// record with an accepted privacy record in a state directory of its own,
// and a stand-in for the connect chain that reports through the GUI sink as
// the chain does and waits for the session's end through it, so each step
// of a run can be watched from the test thread.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_connect.h"
#include "cmd/tamrel-winclient/gui/gui_sink.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient::testsupport {

// Bounds every wait for the run's task; a healthy run answers at once.
inline constexpr std::chrono::seconds kRunStepLimit{10};

inline constexpr const char* kFakeVirtualIP = "10.66.0.2";

class fakeConnectRun {
 public:
  // How far the run gets before it ends with endWith.
  enum class reach { beforeConnecting, connecting, connected };

  reach until = reach::connected;
  base::Error endWith;
  guiBridgeReader bridge = [] { return guiBridgeStatus{"running", ""}; };
  std::chrono::milliseconds pollInterval = guiBridgePollInterval;
  // The run stays at its end, before it returns, until release(): the phase
  // before the run has ended can be seen.
  bool holdAtEnd = false;

  guiConnectRun function() {
    return [this](const Config& config, sessionSink& sink) { return run(config, sink); };
  }

  template <typename Predicate>
  bool waitUntil(Predicate done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kRunStepLimit, [&] { return done(*this); });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  // Read under the lock by waitUntil, after the run by the test.
  int calls = 0;
  Config config;
  bool connected = false;
  bool waitEnded = false;
  base::Error waitResult;
  bool atEnd = false;
  int reconnects = 0;

 private:
  base::Error run(const Config& given, sessionSink& sink) {
    auto& gui = dynamic_cast<guiSink&>(sink);
    update([&] {
      ++calls;
      config = given;
    });
    if (until != reach::beforeConnecting) sink.Connecting(given.Server);
    base::Error ended;
    if (until == reach::connected) {
      sink.Connected(sessionInfo{.SessionID = 7, .VirtualIP = kFakeVirtualIP, .BridgeState = "running"});
      update([&] { connected = true; });
      winFailureChannel failures;
      winSignalChannel signals;
      // As the chain does: a changed network restores and connects again.
      while (base::Is(ended = gui.awaitEnd(nullptr, bridge, failures, signals, pollInterval), errNetworkChanged)) {
        update([&] { ++reconnects; });
      }
      update([&] {
        waitEnded = true;
        waitResult = ended;
      });
    }
    std::unique_lock lock(mu_);
    atEnd = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || !holdAtEnd; });
    return ended ? ended : endWith;
  }

  template <typename Change>
  void update(Change change) {
    std::lock_guard lock(mu_);
    change();
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool released_ = false;
};

class GuiRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-gui-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    previousStateDir_ = winStateDir();
    setWinStateDir(stateDir_.string());
    ASSERT_FALSE(SavePrivacyAcceptance(stateDir_.string(), {.PrivacyPolicyAccepted = true}));
  }
  void TearDown() override {
    run_.release();
    teardownSession(app_);
    joinGuiTasks();
    setWinStateDir(previousStateDir_);
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }

  guiPhase Phase() {
    std::lock_guard lock(app_.mu);
    return app_.fsm.phase;
  }
  void Click() { onConnectClicked(app_, run_.function()); }

  guiApp app_;
  fakeConnectRun run_;
  std::filesystem::path stateDir_;
  std::string previousStateDir_;
};

}  // namespace tamrel::winclient::testsupport
