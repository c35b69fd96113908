// Suspend and resume: a session connected at suspend is reconnected once
// when the physical network differs on waking, or cannot be told; an
// unchanged network, or a session that was not connected, is left alone.
#include "cmd/tamrel-winclient/gui/gui_power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/tests/gui_run_fixture.h"

namespace tamrel::winclient {
namespace {

using testsupport::fakeConnectRun;
using testsupport::GuiRunTest;

const networkIdentity kHome{.Gateway = "192.168.1.1", .Interface = "Ethernet", .Index = 4, .Fingerprint = "aa"};

// The answers of the probe, one per call in order; a missing answer is a
// failed probe.
struct scriptedProbe {
  std::vector<std::optional<networkIdentity>> answers;
  std::atomic<int> calls = 0;

  guiNetworkProbe function() {
    return [this]() -> base::Result<networkIdentity> {
      const int n = calls++;
      if (n >= static_cast<int>(answers.size()) || !answers[n]) return base::Fail(base::NewError("probe failed"));
      return *answers[n];
    };
  }
};

void Connected(guiApp& app) {
  std::lock_guard lock(app.mu);
  app.fsm.phase = guiPhaseConnected;
}

TEST(GuiPower, ResumeKicksTheSinkOnlyWhenTheNetworkChangedOrCannotBeTold) {
  auto with = [](auto change) {
    networkIdentity other = kHome;
    change(other);
    return other;
  };
  const struct {
    const char* name;
    bool connectedAtSuspend;
    std::optional<networkIdentity> atSuspend;
    std::optional<networkIdentity> atResume;
    bool kicked;
    int probes;
  } cases[] = {
      {"same network", true, kHome, kHome, false, 2},
      {"other gateway", true, kHome, with([](networkIdentity& n) { n.Gateway = "10.0.0.1"; }), true, 2},
      {"other interface", true, kHome, with([](networkIdentity& n) { n.Interface = "Wi-Fi"; }), true, 2},
      {"other index", true, kHome, with([](networkIdentity& n) { n.Index = 9; }), true, 2},
      {"other fingerprint", true, kHome, with([](networkIdentity& n) { n.Fingerprint = "bb"; }), true, 2},
      {"probe failed at suspend", true, std::nullopt, kHome, true, 2},
      {"probe failed at resume", true, kHome, std::nullopt, true, 2},
      {"not connected at suspend", false, kHome, kHome, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guiApp app;
    if (c.connectedAtSuspend) Connected(app);
    scriptedProbe probe{.answers = {c.atSuspend, c.atResume}};
    const guiPowerHooks hooks{.probe = probe.function()};
    onPowerBroadcast(app, pbtApmSuspend, hooks);
    onPowerBroadcast(app, pbtApmResumeAutomatic, hooks);
    joinGuiTasks();
    EXPECT_EQ(app.resumeKick.take().has_value(), c.kicked);
    EXPECT_EQ(probe.calls, c.probes);
  }
}

TEST(GuiPower, BothResumeEventsOfOneWakeCheckOnceAndAResumeWithoutSuspendNothing) {
  guiApp app;
  Connected(app);
  scriptedProbe probe{.answers = {kHome, std::nullopt, std::nullopt}};
  const guiPowerHooks hooks{.probe = probe.function()};
  onPowerBroadcast(app, pbtApmResumeSuspend, hooks);
  joinGuiTasks();
  EXPECT_EQ(probe.calls, 0);

  onPowerBroadcast(app, pbtApmSuspend, hooks);
  onPowerBroadcast(app, pbtApmResumeSuspend, hooks);
  onPowerBroadcast(app, pbtApmResumeAutomatic, hooks);
  joinGuiTasks();
  EXPECT_EQ(probe.calls, 2);
  EXPECT_TRUE(app.resumeKick.take());
  EXPECT_FALSE(app.resumeKick.take());
}

TEST(GuiPower, AProbeUnfinishedWithinTheSuspendBoundCountsAsChanged) {
  guiApp app;
  Connected(app);
  std::mutex mu;
  std::condition_variable opened;
  bool gateOpen = false;
  std::atomic<int> calls = 0;
  const guiPowerHooks hooks{
      .probe =
          [&]() -> base::Result<networkIdentity> {
            // The suspend probe answers only after the notification returned.
            if (calls++ == 0) {
              std::unique_lock lock(mu);
              opened.wait(lock, [&] { return gateOpen; });
            }
            return kHome;
          },
      .suspendBound = std::chrono::milliseconds(0),
  };
  onPowerBroadcast(app, pbtApmSuspend, hooks);
  {
    std::lock_guard lock(app.mu);
    EXPECT_TRUE(base::Is(app.suspendIdentErr, errSuspendProbeUnfinished));
  }
  {
    std::lock_guard lock(mu);
    gateOpen = true;
  }
  opened.notify_all();
  onPowerBroadcast(app, pbtApmResumeAutomatic, hooks);
  joinGuiTasks();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(app.resumeKick.take()) << "the same identity on both sides, but the first came too late";
}

class GuiPowerRunTest : public GuiRunTest {
 protected:
  // Connects through the stand-in run, sleeps and wakes on the network
  // probe answers, then disconnects; the reconnects the run went through.
  int ReconnectsAcrossSuspend(const std::optional<networkIdentity>& atResume, bool waitForReconnect) {
    Click();
    EXPECT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
    scriptedProbe probe{.answers = {kHome, atResume}};
    const guiPowerHooks hooks{.probe = probe.function()};
    onPowerBroadcast(app_, pbtApmSuspend, hooks);
    onPowerBroadcast(app_, pbtApmResumeSuspend, hooks);
    onPowerBroadcast(app_, pbtApmResumeAutomatic, hooks);
    if (waitForReconnect) {
      EXPECT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.reconnects > 0; }));
    }
    Click();
    joinGuiTasks();
    EXPECT_FALSE(app_.resumeKick.take()) << "no change notice is left over";
    EXPECT_EQ(probe.calls, 2);
    return run_.reconnects;
  }
};

TEST_F(GuiPowerRunTest, AChangedNetworkAtResumeReconnectsExactlyOnce) {
  EXPECT_EQ(ReconnectsAcrossSuspend(networkIdentity{.Gateway = "10.0.0.1"}, true), 1);
  EXPECT_EQ(Phase(), guiPhaseReady);
}

TEST_F(GuiPowerRunTest, AnUnchangedNetworkAtResumeDoesNotReconnect) {
  EXPECT_EQ(ReconnectsAcrossSuspend(kHome, false), 0);
}

TEST_F(GuiRunTest, AChangeNoticeNobodyTookIsClearedWhenTheNextRunStarts) {
  // Left by a wake whose run had ended before the notice came.
  ASSERT_TRUE(app_.resumeKick.offer(true));
  run_.holdAtEnd = true;
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
  EXPECT_EQ(run_.reconnects, 0);
  EXPECT_FALSE(run_.waitResult) << run_.waitResult.Message();
}

}  // namespace
}  // namespace tamrel::winclient
