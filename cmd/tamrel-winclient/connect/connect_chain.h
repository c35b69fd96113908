// The one road from a connect configuration to a running tunnel, for every
// front end: prepare the configuration, make sure the privacy policy was
// accepted, hold the state directory's lifecycle lock for the whole run,
// restore what a crashed earlier run left, then up to three attempts.
#pragma once

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

base::Error runConnectFlow(const Config& config, sessionSink& sink);

// The chain over a prepared configuration; called by runConnectFlow only.
base::Error runChain(const Config& config, sessionSink& sink);

}  // namespace tamrel::winclient
