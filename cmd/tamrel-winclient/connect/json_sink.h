// The JSON connect command's progress sink: silent but for the one success
// line once the tunnel is up, so a script reads exactly one JSON line.
#pragma once

#include <cstdio>

#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

class jsonSink : public sessionSink {
 public:
  explicit jsonSink(std::FILE* out = stdout) : out_(out) {}

  void AdapterReady(std::string_view) override {}
  void Banner() override {}
  void Connected(const sessionInfo& info) override;
  void Connecting(std::string_view) override {}
  void Disconnecting() override {}
  void StageLine(wintun::Stage) override {}
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override;
  // Wait without the bridge, which this sink never looks at.
  base::Error awaitEnd(winFailureChannel& failures, winSignalChannel& signals);

  bool printsJSON() const override { return true; }

 private:
  std::FILE* out_;
};

}  // namespace tamrel::winclient
