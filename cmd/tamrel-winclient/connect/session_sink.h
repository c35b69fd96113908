// What a connect run reports its progress to and takes its end from: the
// console and JSON sinks of the command line, the service's sink and the
// single-window GUI's sink all meet this contract. Calls come from the run's
// task only, one at a time.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "bridge/session.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"
#include "cmd/tamrel-winclient/winnet/session_info.h"
#include "wintun/bootstrap.h"

namespace tamrel::winclient {

class sessionSink {
 public:
  virtual ~sessionSink() = default;

  virtual void AdapterReady(std::string_view adapterName) = 0;
  virtual void Banner() = 0;
  virtual void Connected(const sessionInfo& info) = 0;
  virtual void Connecting(std::string_view serverAddress) = 0;
  virtual void Disconnecting() = 0;
  virtual void StageLine(wintun::Stage stage) = 0;
  // Blocks until the session is to end: the value of the failure channel
  // when one arrives (an empty error is the owner's stop request), no error
  // for a signal.
  virtual base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) = 0;

  // The optional capability of sinks whose starter may end the run: a
  // context that is done once it wants to. Null: the sink has none.
  virtual const base::Context* Cancelled() { return nullptr; }
  // The JSON sink: the connect flow skips the interactive privacy prompt.
  virtual bool printsJSON() const { return false; }
  // The service's sink: the run ignores stop-request files.
  virtual bool serviceOwned() const { return false; }
};

}  // namespace tamrel::winclient
