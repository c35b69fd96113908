#include "cmd/tamrel-winclient/connect/json_sink.h"

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/connect/session_end_wait.h"

namespace tamrel::winclient {

// The values are the script's to use, so they are not scrubbed.
void jsonSink::Connected(const sessionInfo& info) {
  const nlohmann::json data = {
      {"running", true},
      {"session_id", info.SessionID},
      {"virtual_ip", info.VirtualIP},
      {"address", info.AddrCIDR},
      {"bridge_state", info.BridgeState},
      {"bytes_in", info.BytesIn},
      {"bytes_out", info.BytesOut},
      {"transport", info.Transport},
  };
  emitJSON(out_, data);
  std::fflush(out_);
}

base::Error jsonSink::Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) {
  return awaitEnd(failures, signals);
}

base::Error jsonSink::awaitEnd(winFailureChannel& failures, winSignalChannel& signals) {
  return waitForSessionEnd(failures, signals);
}

}  // namespace tamrel::winclient
