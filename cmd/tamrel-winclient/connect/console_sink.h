// The console connect command's progress sink: one line per step in the
// display language, and the console's privacy question before a run.
#pragma once

#include <cstdio>

#include "cmd/tamrel-winclient/connect/session_sink.h"

namespace tamrel::winclient {

class consoleSink : public sessionSink {
 public:
  // The console's streams: progress goes to out, the privacy answer is read
  // from in.
  explicit consoleSink(std::FILE* out = stdout, std::FILE* in = stdin) : out_(out), in_(in) {}

  void AdapterReady(std::string_view adapterName) override;
  void Banner() override;
  void Connected(const sessionInfo& info) override;
  void Connecting(std::string_view serverAddress) override;
  void Disconnecting() override;
  void StageLine(wintun::Stage stage) override;
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override;
  // Wait without the bridge, which the console never looks at.
  base::Error awaitEnd(winFailureChannel& failures, winSignalChannel& signals);

  std::FILE* output() const { return out_; }
  std::FILE* input() const { return in_; }

 private:
  std::FILE* out_;
  std::FILE* in_;
};

}  // namespace tamrel::winclient
