// Test support: a progress sink that reports nothing and waits as the
// console sinks do; a test derives from it and overrides only what it
// watches.
#pragma once

#include <string_view>

#include "cmd/tamrel-winclient/connect/session_end_wait.h"
#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

class quietSink : public sessionSink {
 public:
  void AdapterReady(std::string_view) override {}
  void Banner() override {}
  void Connected(const sessionInfo&) override {}
  void Connecting(std::string_view) override {}
  void Disconnecting() override {}
  void StageLine(wintun::Stage) override {}
  base::Error Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) override {
    return waitForSessionEnd(failures, signals);
  }
};

}  // namespace tamrel::winclient
