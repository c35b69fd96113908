#include "cmd/tamrel-winclient/backgroundservice/service_sink.h"

namespace tamrel::winclient {

base::Error serviceSink::Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) {
  return awaitEnd(failures, signals);
}

base::Error serviceSink::awaitEnd(winFailureChannel& failures, winSignalChannel& signals) {
  for (;;) {
    if (signals.take()) return {};
    if (auto failure = failures.take()) return *failure;
    if (run_.Done()) return {};
    if (waitAnyReadable({signals.fd(), failures.fd(), run_.Fd()}, std::nullopt) < 0) return {};
  }
}

}  // namespace tamrel::winclient
