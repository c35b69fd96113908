// The progress sink of a run the service started: silent, ended by a
// signal, a session failure or the service cancelling the run's context.
#pragma once

#include "base/context.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

class serviceSink final : public sessionSink {
 public:
  explicit serviceSink(base::Context run) : run_(std::move(run)) {}

  void AdapterReady(std::string_view) override {}
  void Banner() override {}
  void Connected(const sessionInfo&) override {}
  void Connecting(std::string_view) override {}
  void Disconnecting() override {}
  void StageLine(wintun::Stage) override {}
  // The first of: a signal (no error), a failure (that error), the run's
  // cancellation (no error).
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override;
  // Wait without the bridge, which this sink never looks at.
  base::Error awaitEnd(winFailureChannel& failures, winSignalChannel& signals);

  const base::Context* Cancelled() override { return &run_; }
  bool serviceOwned() const override { return true; }

 private:
  base::Context run_;
};

}  // namespace tamrel::winclient
