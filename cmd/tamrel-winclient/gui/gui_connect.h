// Starting, ending and cancelling the GUI's connect run, and the traffic
// counters the main window shows while it is connected. One run at most
// exists: it starts only from Ready or Failed under the record's mutex, and
// leaves Connecting or Connected only through finishSession.
#pragma once

#include <functional>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_sink.h"

namespace tamrel::winclient {

// What a connect task runs: runConnectFlow, or a stand-in in tests.
using guiConnectRun = std::function<base::Error(const Config&, sessionSink&)>;

// The Connect button and the tray menu's connect item, on the GUI thread:
// Disconnect while connected, nothing while connecting, else a new run once
// the node address, the pre-shared key and the privacy acceptance allow it.
void onConnectClicked(guiApp& app, const guiConnectRun& run);
void onConnectClicked(guiApp& app);

// The end of a connect run, on its task: the phase becomes Ready or Failed
// and the main window is told.
void finishSession(guiApp& app, const base::Error& runErr, guiSink& sink, const guiSignal& cancel);

// Cancels the running connect run, if any, without waiting for its end.
void teardownSession(guiApp& app);

// The 1 s timer: the bridge's byte counters into info while connected, and
// a repaint of the counters without erasing.
void sampleTraffic(guiApp& app);

}  // namespace tamrel::winclient
