#include "cmd/tamrel-winclient/gui/gui_connect.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/account/privacy_disclosure.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_main_window.h"
#include "cmd/tamrel-winclient/gui/gui_settings_window.h"
#include "cmd/tamrel-winclient/gui/gui_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {
namespace {

// Asks for the privacy acceptance when no accepted record exists and saves
// the answer; true when the run may go on. With mu released: the boxes wait
// for the user.
bool privacyAccepted(const guiApp& app) {
  const std::string dir = winStateDir();
  auto record = LoadPrivacyAcceptance(dir);
  if (record && *record) return true;
  const std::string_view title = inDisplayLanguage("Privacy Policy", "隱私政策");
  const std::string question =
      privacyDisclosureText() + "\r\n" + displayText("Do you accept the Privacy Policy?", "您是否接受隱私政策？");
  if (!messageBoxYesNo(app.hwnd, title, question)) return false;
  if (base::Error err = SavePrivacyAcceptance(dir, {.PrivacyPolicyAccepted = true})) {
    messageBox(app.hwnd, title,
               inDisplayLanguage("Could not save your privacy acceptance. Free up disk space and try again.",
                                 "無法儲存隱私確認狀態。請釋放磁碟空間後重試。"));
    return false;
  }
  return true;
}

void invalidateMainWindow(const guiApp& app, bool erase) {
  if (app.hwnd != nullptr) win::InvalidateRect(app.hwnd, nullptr, erase ? 1 : 0);
}

// Copies of one signal share its descriptor, and a live signal's descriptor
// belongs to no other signal, so it tells whether two copies are the same.
bool sameSignal(const guiSignal& a, const guiSignal& b) { return a.context().Fd() == b.context().Fd(); }

}  // namespace

void onConnectClicked(guiApp& app) { onConnectClicked(app, runConnectFlow); }

void onConnectClicked(guiApp& app, const guiConnectRun& run) {
  std::unique_lock lock(app.mu);
  if (app.closing || app.fsm.phase == guiPhaseConnecting) return;
  if (app.fsm.phase == guiPhaseConnected) {
    // The run sees the cancel, restores the network and ends; the phase
    // moves when finishSession has it.
    if (app.cancel) {
      app.cancel->close();
      app.cancel.reset();
    }
    return;
  }
  // An empty node address is valid: the chain then asks the control plane
  // for the connection material.
  if (!base::TrimSpace(app.cfg.Server).empty()) {
    const AddressResult address = NormalizeHostPortAddress(app.cfg.Server);
    if (!address.Issue.empty()) {
      app.fsm.refuseStart(failAddress(address.Issue, app.cfg.Server));
      lock.unlock();
      invalidateMainWindow(app, true);
      return;
    }
    app.cfg.Server = address.Value;
    // A named server needs its key, which the Settings window asks for.
    if (base::TrimSpace(app.cfg.PSK).empty()) {
      lock.unlock();
      openSettings(app);
      return;
    }
  }
  lock.unlock();
  if (!privacyAccepted(app)) return;
  lock.lock();
  // A click from the tray menu may have started a run while the boxes waited.
  if (app.closing || !app.fsm.startRun()) return;
  app.cancel.emplace();
  app.sessionDone.emplace();
  // A network change seen after a resume belongs to the run that was up
  // then; left in the slot it would end this run's first wait at once.
  while (app.resumeKick.take()) {
  }
  const guiSignal cancel = *app.cancel;
  const guiSignal sessionDone = *app.sessionDone;
  const Config config = app.cfg;
  lock.unlock();

  if (app.hwnd != nullptr) syncControls(app, app.hwnd);
  invalidateMainWindow(app, true);

  auto sink = std::make_shared<guiSink>(app, config.Server, cancel);
  startGuiTask([&app, run, config, sink, sessionDone, cancel] {
    const base::Error err = run(config, *sink);
    sessionDone.close();
    finishSession(app, err, *sink, cancel);
  });
}

void finishSession(guiApp& app, const base::Error& runErr, guiSink& sink, const guiSignal& cancel) {
  // classify takes the sink's mutex, which is never held with app.mu.
  std::optional<classifiedError> failure;
  if (runErr) failure = sink.classify(runErr);
  {
    std::lock_guard lock(app.mu);
    if (app.cancel && sameSignal(*app.cancel, cancel)) app.cancel.reset();
    app.bridge = nullptr;
    app.fsm.runEnded(std::move(failure));
  }
  postSessionMessage(app);
}

void teardownSession(guiApp& app) {
  std::lock_guard lock(app.mu);
  if (app.cancel) {
    app.cancel->close();
    app.cancel.reset();
  }
}

void sampleTraffic(guiApp& app) {
  bool connected = false;
  {
    std::lock_guard lock(app.mu);
    connected = app.fsm.phase == guiPhaseConnected;
    if (connected && app.bridge != nullptr) {
      app.info.BytesIn = app.bridge->BytesIn();
      app.info.BytesOut = app.bridge->BytesOut();
    }
  }
  // Only the counters change: no erase, so the window does not flicker.
  if (connected) invalidateMainWindow(app, false);
}

}  // namespace tamrel::winclient
