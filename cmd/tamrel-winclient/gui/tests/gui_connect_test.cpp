// The connect phase machine, the Connect button's road to a run and back,
// the sink's wait for the session's end and the texts a failed run shows;
// then the same on the simulated desktop: the application messages, the
// button commands, and a whole connect through the GUI to the test server.
#include "cmd/tamrel-winclient/gui/gui_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_fsm.h"
#include "cmd/tamrel-winclient/gui/gui_sink.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"
#include "cmd/tamrel-winclient/gui/tests/gui_run_fixture.h"
#include "cmd/tamrel-winclient/gui/tests/gui_window_fixture.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "wintun/errors.h"

namespace tamrel::winclient {
namespace {

using testsupport::fakeConnectRun;
using testsupport::GuiRunTest;
namespace desk = platform::win32k;

// A fixed failure for the phase tests, which look only at whether a failure is held, not at its
// contents.
classifiedError someFailure() {
  return classifiedError{guiFailHandshake, "handshake_failed", "detail", "English", "中文"};
}

// Every row sets up a machine, applies one event and checks the answer, the phase and the stored
// failure. Start, refusal and session-up are tried from all four phases, the end of a run only
// from Connecting and Connected, the two in which a run exists.
TEST(GuiFSM, MovesOnlyAsThePhaseAllows) {
  enum class event { startRun, refuseStart, sessionUp, endedClean, endedFailed };
  const struct {
    guiPhase from;
    // A failure is held exactly when the phase is Failed. The rows keep this pairing both before
    // and after the event.
    bool failedBefore;
    event happens;
    // What the method answers: false means that the event was ignored and that phase and failure
    // stayed as they were.
    bool moved;
    guiPhase to;
    bool failedAfter;
  } cases[] = {
      {guiPhaseReady, false, event::startRun, true, guiPhaseConnecting, false},
      {guiPhaseFailed, true, event::startRun, true, guiPhaseConnecting, false},
      {guiPhaseConnecting, false, event::startRun, false, guiPhaseConnecting, false},
      {guiPhaseConnected, false, event::startRun, false, guiPhaseConnected, false},
      {guiPhaseReady, false, event::refuseStart, true, guiPhaseFailed, true},
      {guiPhaseFailed, true, event::refuseStart, true, guiPhaseFailed, true},
      {guiPhaseConnecting, false, event::refuseStart, false, guiPhaseConnecting, false},
      {guiPhaseConnected, false, event::refuseStart, false, guiPhaseConnected, false},
      {guiPhaseConnecting, false, event::sessionUp, true, guiPhaseConnected, false},
      // A reconnect after a network change reports again while Connected.
      {guiPhaseConnected, false, event::sessionUp, false, guiPhaseConnected, false},
      {guiPhaseReady, false, event::sessionUp, false, guiPhaseReady, false},
      {guiPhaseFailed, true, event::sessionUp, false, guiPhaseFailed, true},
      {guiPhaseConnecting, false, event::endedClean, true, guiPhaseReady, false},
      {guiPhaseConnected, false, event::endedClean, true, guiPhaseReady, false},
      {guiPhaseConnecting, false, event::endedFailed, true, guiPhaseFailed, true},
      {guiPhaseConnected, false, event::endedFailed, true, guiPhaseFailed, true},
  };
  for (const auto& c : cases) {
    guiFSM fsm{.phase = c.from, .fail = c.failedBefore ? std::optional(someFailure()) : std::nullopt};
    // The two branches that call runEnded set no answer, so they keep this true, and their rows
    // expect true.
    bool moved = true;
    switch (c.happens) {
      case event::startRun:
        moved = fsm.startRun();
        break;
      case event::refuseStart:
        moved = fsm.refuseStart(someFailure());
        break;
      case event::sessionUp:
        moved = fsm.sessionUp();
        break;
      case event::endedClean:
        fsm.runEnded(std::nullopt);
        break;
      case event::endedFailed:
        fsm.runEnded(someFailure());
        break;
    }
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " event " << static_cast<int>(c.happens));
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(fsm.phase, c.to);
    EXPECT_EQ(fsm.fail.has_value(), c.failedAfter);
  }
}

// The rows fall into three groups: a bad address fails at once, a named server without a key
// changes nothing, and the rest start a run. 99999 is refused because a port ends at 65535, and a
// key of blanks counts as none.
TEST_F(GuiRunTest, ConnectChecksTheNodeAddressAndKeyBeforeAnyRun) {
  const struct {
    std::string server;
    std::string psk;
    guiPhase phase;
    std::string failCode;  // empty: no failure shown
    bool runs;
    // The server as the run receives it. The URL form loses its blanks, scheme and slash and
    // arrives as "vpn.example:443", while the blank entry is passed on unchanged.
    std::string runServer;
  } cases[] = {
      {"vpn.example", "key", guiPhaseFailed, "address_format_error", false, ""},
      {"vpn.example:99999", "key", guiPhaseFailed, "address_format_error", false, ""},
      // A named server without its key waits for Settings; nothing shows.
      {"vpn.example:443", "", guiPhaseReady, "", false, ""},
      {"vpn.example:443", " \t ", guiPhaseReady, "", false, ""},
      {" https://vpn.example:443/ ", "key", guiPhaseConnecting, "", true, "vpn.example:443"},
      // An empty server leaves the material to the control plane.
      {"  ", "", guiPhaseConnecting, "", true, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    fakeConnectRun run;
    run.until = fakeConnectRun::reach::beforeConnecting;
    // Holding the run at its end keeps the phase at Connecting while it is checked; otherwise the
    // run could already be over.
    run.holdAtEnd = true;
    app_.cfg.Server = c.server;
    app_.cfg.PSK = c.psk;
    onConnectClicked(app_, run.function());
    if (c.runs) {
      // Only a row that starts a run may wait for one. For the others the click has decided
      // everything before it returns.
      EXPECT_TRUE(run.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
    }
    {
      std::lock_guard lock(app_.mu);
      EXPECT_EQ(app_.fsm.phase, c.phase);
      EXPECT_EQ(app_.fsm.fail ? app_.fsm.fail->Code : "", c.failCode);
      // The record holds a cancel exactly while a run can be cancelled, so its presence tells
      // whether the click started one.
      EXPECT_EQ(app_.cancel.has_value(), c.runs);
    }
    run.release();
    // run belongs to this pass of the loop, so the task using it must end before the pass does.
    joinGuiTasks();
    EXPECT_EQ(run.calls, c.runs ? 1 : 0);
    if (c.runs) {
      EXPECT_EQ(run.config.Server, c.runServer);
    }
    std::lock_guard lock(app_.mu);
    // Back to Ready: a Failed phase left by one row would spoil the next, since the rows without a
    // key expect Ready.
    app_.fsm = guiFSM{};
  }
}

// The click that disconnects only asks the run to stop. The phase follows the run itself, which
// still has to undo its changes to the host; holding the fake run at its end makes that span
// visible.
TEST_F(GuiRunTest, DisconnectKeepsConnectedUntilTheRunHasEndedThenReady) {
  run_.holdAtEnd = true;
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
  EXPECT_EQ(Phase(), guiPhaseConnected);
  {
    std::lock_guard lock(app_.mu);
    EXPECT_EQ(app_.info.VirtualIP, testsupport::kFakeVirtualIP);
    ASSERT_TRUE(app_.sessionDone);
    // The latch exists and is open while the run lives. It closes at the end of the run, which is
    // checked last.
    EXPECT_FALSE(app_.sessionDone->closed());
  }
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
  // A cancel ends the wait with an empty error, and so the run ends clean and not as a failure.
  EXPECT_FALSE(run_.waitResult) << run_.waitResult.Message();
  EXPECT_EQ(Phase(), guiPhaseConnected) << "the run has not restored the network yet";
  {
    std::lock_guard lock(app_.mu);
    // The cancel is cleared by the click, well before the run ends, so Connected without a cancel
    // means a disconnect under way.
    EXPECT_FALSE(app_.cancel) << "the cancel was closed and cleared";
  }
  run_.release();
  joinGuiTasks();
  EXPECT_EQ(run_.calls, 1);
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.fsm.phase, guiPhaseReady);
  EXPECT_FALSE(app_.fsm.fail);
  // The bridge pointer must not outlast the run, as the bridge it named is gone by then.
  EXPECT_EQ(app_.bridge, nullptr);
  ASSERT_TRUE(app_.sessionDone);
  EXPECT_TRUE(app_.sessionDone->closed());
}

TEST_F(GuiRunTest, ConnectWhileConnectingOrClosingStartsNothing) {
  run_.holdAtEnd = true;
  run_.until = fakeConnectRun::reach::connecting;
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
  EXPECT_EQ(Phase(), guiPhaseConnecting);
  // The tray menu's item is enabled while connecting.
  Click();
  // Had the second click started another run, it would show in the count below once both were
  // joined.
  run_.release();
  joinGuiTasks();
  EXPECT_EQ(run_.calls, 1);
  EXPECT_EQ(Phase(), guiPhaseReady);

  {
    std::lock_guard lock(app_.mu);
    // With closing set a click must start nothing, or a run could outlive the window it reports
    // to.
    app_.closing = true;
  }
  Click();
  joinGuiTasks();
  EXPECT_EQ(run_.calls, 1);
  EXPECT_EQ(Phase(), guiPhaseReady);
}

TEST_F(GuiRunTest, TeardownCancelsTheRunningRunWithoutWaiting) {
  run_.holdAtEnd = true;
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
  // The run is held until release() further down, so a teardown that waited for its end would
  // never return here.
  teardownSession(app_);
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
  EXPECT_EQ(Phase(), guiPhaseConnected);
  run_.release();
  joinGuiTasks();
  EXPECT_EQ(Phase(), guiPhaseReady);
}

TEST_F(GuiRunTest, AFailedRunShowsItsClassTextsAndTheNextClickStartsOver) {
  run_.until = fakeConnectRun::reach::beforeConnecting;
  // The error comes before Connecting was reported and carries no class of its own, so it is put
  // down to the adapter and its rights.
  run_.endWith = base::NewError("open adapter: access denied");
  Click();
  joinGuiTasks();
  {
    std::lock_guard lock(app_.mu);
    EXPECT_EQ(app_.fsm.phase, guiPhaseFailed);
    ASSERT_TRUE(app_.fsm.fail);
    EXPECT_EQ(app_.fsm.fail->Code, "tun_permission_required");
    EXPECT_FALSE(app_.cancel);
  }
  // The fake run is changed only after the first task was joined, as that task reads the same
  // fields.
  run_.until = fakeConnectRun::reach::connected;
  run_.endWith = {};
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.fsm.phase, guiPhaseConnected);
  // Starting the new run clears the old failure, so the earlier text cannot show beside a working
  // connection.
  EXPECT_FALSE(app_.fsm.fail);
}

// The fake bridge reports "running" twice and "stopped" on the third poll. That ends the wait with
// an error made of the state and its detail, and because the run was already connected the error
// shows as an unreachable server.
TEST_F(GuiRunTest, ABridgeThatStopsOnItsOwnEndsTheWaitAndShowsUnreachable) {
  // Counted on the run's thread without a lock and read only after the join.
  int polls = 0;
  run_.pollInterval = std::chrono::milliseconds(1);
  run_.bridge = [&polls] {
    return ++polls < 3 ? guiBridgeStatus{"running", ""} : guiBridgeStatus{"stopped", "peer closed"};
  };
  Click();
  joinGuiTasks();
  EXPECT_EQ(run_.waitResult.Message(), "tamrel/winclient: 桥接已退出: stopped peer closed");
  EXPECT_EQ(polls, 3) << "a running bridge keeps the wait going";
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.fsm.phase, guiPhaseFailed);
  ASSERT_TRUE(app_.fsm.fail);
  EXPECT_EQ(app_.fsm.fail->Code, "server_unreachable");
}

// The sink's wait, driven directly from the test thread.
TEST(GuiSinkWait, EndsOnTheFirstOfItsEvents) {
  // Each case arranges one event before awaitEnd is called, or two to fix which wins, so the test
  // needs no second thread. The events must therefore be remembered until the wait looks at them.
  const base::Error sessionFailure = base::NewError("tunnel read failed");
  enum class event { resumeKick, failure, signal, cancel, alreadyCancelled, bridgeError, cancelAndResumeKick };
  const struct {
    event happens;
    base::Error expected;  // compared by text; empty: no error
  } cases[] = {
      {event::resumeKick, errNetworkChanged},
      {event::failure, sessionFailure},
      {event::signal, {}},
      {event::cancel, {}},
      {event::alreadyCancelled, {}},
      {event::bridgeError, base::NewError("tamrel/winclient: 桥接已退出: error carrier lost")},
      // Disconnect wins over a reconnect.
      {event::cancelAndResumeKick, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.happens));
    guiApp app;
    app.cancel.emplace();
    guiSink sink(app, "vpn.example:443", *app.cancel);
    winFailureChannel failures;
    winSignalChannel signals;
    // Never read through: the reader stands in for it.
    int bridgeStandIn = 0;
    // The pointer is only stored in the record and compared, so any distinct address will do.
    auto* published = reinterpret_cast<bridge::Bridge*>(&bridgeStandIn);
    bool publishedWhileWaiting = false;
    guiBridgeReader bridge = [] { return guiBridgeStatus{"running", ""}; };
    // With an hour between polls and a bridge that says "running", no case but bridgeError can end
    // through the bridge.
    std::chrono::milliseconds poll = std::chrono::hours(1);
    switch (c.happens) {
      case event::resumeKick:
        ASSERT_TRUE(app.resumeKick.offer(true));
        break;
      case event::failure:
        ASSERT_TRUE(failures.offer(sessionFailure));
        break;
      case event::signal:
        ASSERT_TRUE(signals.offer(2));
        break;
      case event::cancel:
        app.cancel->close();
        break;
      case event::cancelAndResumeKick:
        ASSERT_TRUE(app.resumeKick.offer(true));
        // Both events are ready before the wait begins, so the result must not depend on which the
        // wait happens to look at first. A reconnect after a Disconnect would bring the connection
        // back against the user's wish.
        app.cancel->close();
        break;
      case event::alreadyCancelled:
        // Here the cancel is not closed but missing from the record, as a Disconnect leaves it
        // when it came before the wait. awaitEnd has to take the absence itself as a cancel, since
        // nothing else could end this wait.
        app.cancel.reset();
        break;
      case event::bridgeError:
        // The reader takes app.mu, so awaitEnd has to call it with the mutex free. The pointer is
        // noted in the middle of the wait because it is cleared again by the end.
        bridge = [&] {
          std::lock_guard lock(app.mu);
          publishedWhileWaiting = app.bridge == published;
          return guiBridgeStatus{"error", "carrier lost"};
        };
        poll = std::chrono::milliseconds(1);
        break;
    }
    const base::Error ended = sink.awaitEnd(published, bridge, failures, signals, poll);
    EXPECT_EQ(ended.Message(), c.expected.Message());
    // The pointer is withdrawn on every way out of the wait, so no other reader of the record can
    // reach a bridge being torn down.
    EXPECT_EQ(app.bridge, nullptr) << "the session tears the bridge down after the wait";
    if (c.happens == event::bridgeError) {
      EXPECT_TRUE(publishedWhileWaiting);
    }
    if (c.happens == event::resumeKick) {
      // Equal text is not enough here: the network change must be recognisable as that very error,
      // through base::Is.
      EXPECT_TRUE(base::Is(ended, errNetworkChanged));
    }
  }
}

// An error that carries a class keeps its code at any stage, even wrapped. Others are judged by
// progress: before dialling the adapter is blamed, after Connected the server. While connecting
// the text decides: without the dial marker it is the adapter, with it the server, and with
// "handshake:" after it the handshake.
TEST(GuiSinkClassify, TellsTheFailureByHowFarTheRunGot) {
  // Its own texts differ from the one expected below: for this code the window replaces "Sign in."
  // with advice that names the Account window.
  const classifiedError memberRequired{guiFailAuth, "member_session_required", "no session", "Sign in.", "登入。"};
  const classifiedError leaseDenied = failLeaseDenied("quota");
  enum class progress { none, connecting, connected };
  const struct {
    const char* name;
    progress reached;
    base::Error err;
    std::string code;
    std::string en;  // empty: not checked
  } cases[] = {
      {"member session, wrapped", progress::none, base::Wrap(memberRequired.AsError(), "lease"),
       "member_session_required", "Open Account to sign in, then connect again."},
      {"other classified, wrapped", progress::connected, base::Wrap(leaseDenied.AsError(), "lease"), leaseDenied.Code,
       leaseDenied.En},
      {"driver missing", progress::none, base::Wrap(wintun::ErrDriverMissing, "open adapter"),
       failDriverMissing(base::Wrap(wintun::ErrDriverMissing, "open adapter").Message()).Code, ""},
      {"after connected", progress::connected, base::NewError("tamrel/winclient: 桥接已退出: stopped peer gone"),
       "server_unreachable", "Server unreachable. Check this network or the node address."},
      {"before dialling", progress::none, base::NewError("tamrel/winclient: 握手失败: connection refused"),
       "tun_permission_required",
       "TUN permission denied: run as administrator and make sure the Wintun driver is installed."},
      {"dialling, no dial marker", progress::connecting, base::NewError("adapter address: access denied"),
       "tun_permission_required", ""},
      {"dial refused", progress::connecting, base::NewError("tamrel/winclient: 握手失败: connection refused"),
       "server_unreachable", ""},
      {"handshake rejected", progress::connecting,
       base::NewError("tamrel/winclient: 握手失败: handshake: authentication failed"), "handshake_failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guiApp app;
    app.cancel.emplace();
    guiSink sink(app, "vpn.example:443", *app.cancel);
    // The stages build on each other: a connected run has reported Connecting first, so that case
    // makes both calls.
    if (c.reached != progress::none) sink.Connecting("vpn.example:443");
    if (c.reached == progress::connected) sink.Connected(sessionInfo{});
    const classifiedError shown = sink.classify(c.err);
    EXPECT_EQ(shown.Code, c.code);
    if (!c.en.empty()) {
      EXPECT_EQ(shown.En, c.en);
    }
  }
}

TEST(GuiSinkClassify, AnUnreachableServerAfterConnectedNamesTheServerInTheDetail) {
  guiApp app;
  app.cancel.emplace();
  // The sink is made with one address and told another in Connecting. The detail must name the
  // second, which is the server really dialled.
  guiSink sink(app, "configured:1", *app.cancel);
  sink.Connecting("vpn.example:443");
  sink.Connected(sessionInfo{});
  const classifiedError shown = sink.classify(base::NewError("carrier lost"));
  EXPECT_EQ(shown.Kind, guiFailUnreachable);
  EXPECT_EQ(shown.Detail, "地址不可达：vpn.example:443（carrier lost）");
  EXPECT_EQ(shown.Zh, "伺服器不可達。請檢查目前網路或節點地址。");
}

// Leaves every message to the default handling, so dispatching has no effect of its own and the
// test can count messages as it takes them from the queue.
platform::LRESULT probeWindowProcedure(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                       platform::LPARAM second) {
  return win::DefWindowProcW(window, message, first, second);
}

// The record's main window is a plain window of the test thread, whose
// queue the test reads.
class GuiSessionMessageTest : public GuiRunTest {
 protected:
  // The desktop is reset before the class is registered, so no window or class of an earlier test
  // is left. The window belongs to the test's thread, so what is posted to it lands in the queue
  // that this thread reads.
  void SetUp() override {
    GuiRunTest::SetUp();
    desk::ResetDesktop();
    ASSERT_FALSE(registerWindowClass("TamrelSessionMessageProbe", probeWindowProcedure));
    auto window = createWindow(0, "TamrelSessionMessageProbe", "", 0, 0, 0, 100, 100, nullptr, 0);
    ASSERT_TRUE(window) << window.error().Message();
    app_.hwnd = *window;
  }
  // The run fixture goes first, while the window its tasks may post to still exists.
  void TearDown() override {
    GuiRunTest::TearDown();
    desk::ResetDesktop();
  }

  // The wmAppSession messages for the main window among those queued so far.
  int QueuedSessionMessages() {
    // A message of the test's own, posted behind those already queued. Posted messages keep their
    // order, so reaching it means that all earlier ones were seen, and GetMessageW never blocks on
    // an empty queue.
    constexpr platform::UINT marker = wmApp + 100;
    EXPECT_TRUE(win::PostMessageW(app_.hwnd, marker, 0, 0));
    int seen = 0;
    platform::MSG msg{};
    // The result is 0 for WM_QUIT and negative on an error, and both must end the loop. What is
    // read is removed, so each call counts only the messages since the last one.
    while (win::GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != marker) {
      if (msg.message == wmAppSession && msg.hwnd == app_.hwnd) ++seen;
      win::DispatchMessageW(&msg);
    }
    return seen;
  }
};

TEST_F(GuiSessionMessageTest, TheSessionComingUpAndTheRunsEndArePostedToTheMainWindow) {
  run_.holdAtEnd = true;
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.connected; }));
  EXPECT_EQ(QueuedSessionMessages(), 1) << "the sink's Connected";
  Click();
  ASSERT_TRUE(run_.waitUntil([](const fakeConnectRun& r) { return r.atEnd; }));
  EXPECT_EQ(QueuedSessionMessages(), 0) << "nothing until the run has ended";
  run_.release();
  // The end is posted by the run's task, so the task has to be joined before the queue is counted.
  joinGuiTasks();
  EXPECT_EQ(QueuedSessionMessages(), 1) << "the run's end";
}

class GuiCommandTest : public testsupport::GuiWindowTest {
 protected:
  // Posts what a button sends its parent, the control id in the low word and the notification code
  // in the high one, and lets the GUI handle it before returning.
  void Command(platform::WPARAM first) {
    ASSERT_TRUE(desk::PostMessageW(hwnd_, platform::WM_COMMAND, first, 0));
    Idle();
  }
  guiPhase Phase() {
    std::lock_guard lock(app_->mu);
    return app_->fsm.phase;
  }
};

TEST_F(GuiCommandTest, DispatchesOnTheControlIdInTheLowWordOnly) {
  // 5 in the high word gives 0x50000, and joining it with an id leaves the low word untouched. The
  // dispatch must ignore this part.
  constexpr platform::WPARAM doubleClicked = platform::WPARAM{5} << 16;
  const struct {
    platform::WPARAM first;
    guiPhase phase;
    bool themeChanges;
  } cases[] = {
      // A node address without a port fails before any run starts.
      {idBtnConnect, guiPhaseFailed, false},
      {doubleClicked | idBtnConnect, guiPhaseFailed, false},
      {idBtnTheme, guiPhaseReady, true},
      {doubleClicked | idBtnTheme, guiPhaseReady, true},
      {999, guiPhaseReady, false},
      {platform::WPARAM{idBtnConnect} << 16, guiPhaseReady, false},
  };
  StartGUI();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // An address without a port makes the Connect command visible with no run and no question: the
    // phase goes to Failed at once. Resetting the phase for each row keeps the rows apart.
    Share([](guiApp& app) {
      app.cfg.Server = "vpn.example";
      app.fsm = guiFSM{};
    });
    // The theme stays changed from row to row, so each row compares with the value just before its
    // own command.
    const std::string themeBefore = app_->settings.Theme;
    Command(c.first);
    EXPECT_EQ(Phase(), c.phase);
    EXPECT_EQ(app_->settings.Theme != themeBefore, c.themeChanges);
  }
  // The address is checked before the privacy question, so none of the failed connects may have
  // asked it.
  EXPECT_TRUE(desk::MessageBoxesShown().empty());
}

TEST_F(GuiCommandTest, DecliningThePrivacyQuestionChangesNothing) {
  StartGUI();
  Share([](guiApp& app) {
    // Address and key both pass the checks, so the click gets as far as the question.
    app.cfg.Server = "127.0.0.1:9";
    app.cfg.PSK = "key";
  });
  // The answer is queued beforehand because the box opens and is answered while the command is
  // being handled.
  desk::QueueMessageBoxAnswer(platform::IDNO);
  Command(idBtnConnect);
  const auto boxes = desk::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, hwnd_);
  EXPECT_EQ(boxes[0].caption, "Privacy Policy");
  EXPECT_TRUE(boxes[0].text.ends_with("\r\nDo you accept the Privacy Policy?")) << boxes[0].text;
  EXPECT_EQ(Phase(), guiPhaseReady);
  auto record = LoadPrivacyAcceptance(stateDir_.string());
  ASSERT_TRUE(record) << record.error().Message();
  // Two levels are checked: the load itself worked, and the record it returned is empty.
  EXPECT_FALSE(*record) << "nothing was saved";
  std::lock_guard lock(app_->mu);
  EXPECT_FALSE(app_->cancel) << "no run started";
}

// The computer and the internet of the connect chain's end-to-end tests,
// made for a test of the whole GUI.
class networkNamespaces final : public e2e::ConnectEndToEnd {
 public:
  // SetUp and TearDown are protected in the fixture. These wrappers let another fixture hold this
  // one as a member and choose when each runs.
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  Config DirectConfig() const { return ConnectEndToEnd::DirectConfig(); }
  std::vector<platform::winhost::Route> HostRoutes() { return ConnectEndToEnd::HostRoutes(); }
  const std::vector<platform::winhost::Route>& SeedRoutes() const { return seedRoutes_; }

 private:
  // ::testing::Test leaves this pure virtual, so it needs a body before an object can be made. The
  // object is never run as a test.
  void TestBody() override {}
};

// Bounds a whole connect or disconnect of the chain against the test server.
constexpr std::chrono::seconds kConnectLimit{30};

// Joins two fixtures that each derive from ::testing::Test: the GUI one is the base, the network
// one a member driven by hand.
class GuiConnectEndToEnd : public testsupport::GuiWindowTest {
 protected:
  void SetUp() override {
    network_.Up();
    // A skip or failure inside network_.Up() is recorded for the running test but only returns
    // from that call, so it has to be checked here before the GUI is built.
    if (IsSkipped() || HasFailure()) return;
    windowUp_ = true;
    GuiWindowTest::SetUp();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, hence the flag. The network goes last, after the
    // join, because a run still ending has to restore its routes there.
    if (windowUp_) GuiWindowTest::TearDown();
    joinGuiTasks();
    network_.Down();
  }

  // Polls until the phase is reached. A stored failure ends the wait early and prints its reason,
  // so a broken connect does not use up the whole limit.
  bool WaitForPhase(guiPhase wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
      {
        // The lock lives in its own block and is free again before the yield; held across the loop
        // it would keep the run from changing the phase.
        std::lock_guard lock(app_->mu);
        if (app_->fsm.phase == wanted) return true;
        if (app_->fsm.fail) {
          ADD_FAILURE() << app_->fsm.fail->Error();
          return false;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }
  sessionInfo Info() {
    std::lock_guard lock(app_->mu);
    return app_->info;
  }

  networkNamespaces network_;

 private:
  bool windowUp_ = false;
};

TEST_F(GuiConnectEndToEnd, AcceptsPrivacyConnectsCountsTheTrafficAndDisconnectRestoresTheHost) {
  setUpdateCheckURL("");
  StartGUI();
  // Only the configuration comes from the network fixture; the click, the run and the messages
  // take their real way through the GUI.
  Share([&](guiApp& app) { app.cfg = network_.DirectConfig(); });

  desk::QueueMessageBoxAnswer(platform::IDYES);
  ASSERT_TRUE(desk::ClickControl(Button(idBtnConnect)));
  ASSERT_TRUE(WaitForPhase(guiPhaseConnected));
  ASSERT_EQ(desk::MessageBoxesShown().size(), 1u) << "the privacy question";
  auto accepted = LoadPrivacyAcceptance(stateDir_.string());
  ASSERT_TRUE(accepted) << accepted.error().Message();
  EXPECT_TRUE(*accepted) << "the acceptance was saved";
  Idle();
  // A copy taken before the ping, with which the later counters are compared.
  const sessionInfo up = Info();
  EXPECT_EQ(up.VirtualIP, e2e::kVirtualIP);

  // The address lies behind the test server, so an answer shows that packets pass through the
  // tunnel both ways. ping gives 0 when echoes came back.
  EXPECT_EQ(platform::testsupport::RunProgram({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-q",
                                               e2e::kBehindServerAddress}),
            0)
      << "no echo through the tunnel";
  // The counters are sampled by the window's timer. Moving the simulated clock on by one interval
  // makes it fire without a real wait, and Idle lets the GUI handle it.
  desk::AdvanceClock(std::chrono::milliseconds(guiTimerMS));
  Idle();
  const sessionInfo sampled = Info();
  EXPECT_GT(sampled.BytesIn, up.BytesIn);
  EXPECT_GT(sampled.BytesOut, up.BytesOut);

  ASSERT_TRUE(desk::ClickControl(Button(idBtnConnect)));
  // Ready comes only after the run has ended, so the host's routes may be compared from here on.
  ASSERT_TRUE(WaitForPhase(guiPhaseReady));
  Idle();
  {
    std::lock_guard lock(app_->mu);
    EXPECT_FALSE(app_->fsm.fail);
    EXPECT_EQ(app_->bridge, nullptr);
  }
  // The whole list is compared with the routes recorded at the start, so a leftover tunnel route
  // fails the test as much as a lost original one.
  EXPECT_EQ(network_.HostRoutes(), network_.SeedRoutes()) << "the host's routes are restored";
}

}  // namespace
}  // namespace tamrel::winclient
