#include "cmd/tamrel-winclient/connect/session_end_wait.h"

namespace tamrel::winclient {

base::Error waitForSessionEnd(winFailureChannel& failures, winSignalChannel& signals) {
  for (;;) {
    switch (waitAnyReadable({failures.fd(), signals.fd()}, std::nullopt)) {
      case 0:
        if (std::optional<base::Error> failure = failures.take()) return *failure;
        break;
      case 1:
        if (signals.take()) return {};
        break;
      default:
        // Ending the session is the safe side: its teardown restores the
        // network, where waiting on would leave it changed for good.
        return base::NewError("tamrel/winclient: waiting for the session's end failed");
    }
  }
}

}  // namespace tamrel::winclient
