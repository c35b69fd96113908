// The progress sink of a connect run the GUI started: it moves the phase
// machine when the session comes up, waits for the session's end (a stopped
// bridge, a changed network after a resume, a failure, a signal or the
// GUI's cancel), and turns the run's failure into the texts the main window
// shows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_signal.h"

namespace tamrel::winclient {

// How often a waiting sink looks whether the bridge has ended on its own.
inline constexpr std::chrono::milliseconds guiBridgePollInterval{500};

// The bridge's state word and its stop reason.
struct guiBridgeStatus {
  std::string state;
  std::string reason;
};
using guiBridgeReader = std::function<guiBridgeStatus()>;

class guiSink final : public sessionSink {
 public:
  guiSink(guiApp& app, std::string server, guiSignal cancel);

  void Banner() override {}
  void AdapterReady(std::string_view) override {}
  void Disconnecting() override {}
  void StageLine(wintun::Stage) override {}
  void Connecting(std::string_view server) override;
  void Connected(const sessionInfo& info) override;
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override;
  const base::Context* Cancelled() override { return &cancel_.context(); }

  // Wait over any bridge: published as app.bridge (may be null) until the
  // wait is over, its status read through read every pollInterval.
  base::Error awaitEnd(bridge::Bridge* bridge, const guiBridgeReader& read, winFailureChannel& failures,
                       winSignalChannel& signals, std::chrono::milliseconds pollInterval = guiBridgePollInterval);

  // The user texts of a run's failure, judged by how far the run got.
  classifiedError classify(const base::Error& err);

  const guiSignal& cancel() const { return cancel_; }

 private:
  guiApp& app_;
  const guiSignal cancel_;
  std::mutex mu_;
  std::string server_;          // mu_
  bool connectingSet_ = false;  // mu_
  bool connectedSet_ = false;   // mu_
};

// Posts wmAppSession to the main window, when there is one.
void postSessionMessage(const guiApp& app);

}  // namespace tamrel::winclient
