#include "cmd/tamrel-winclient/connect/bridge_exit.h"

#include <array>

#include "cmd/tamrel-winclient/session/pin_host.h"
#include "cmd/tamrel-winclient/session/win_bridge_failure.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"

namespace tamrel::winclient {

namespace {

struct errorReasonCode {
  std::string_view reason;
  bool prefix;  // the reason begins with it, rather than is it
  std::string_view code;
};

// Tried in this order.
constexpr std::array<errorReasonCode, 8> errorReasonCodes = {{
    {"transport write failed:", true, "outer_write_failed"},
    {"data connection read failed:", true, "outer_read_failed"},
    {"downlink dead since birth, no echo ever", false, "no_peer_echo"},
    {"session unresponsive after transport rescue", false, "transport_rescue_failed"},
    {"rescue attempt hung, session unresponsive", false, "transport_rescue_failed"},
    {"session unresponsive, possibly kicked", false, "peer_unresponsive"},
    {"data plane pump stopped: device closed", false, "pump_closed"},
    {"data plane pump exited:", true, "pump_failed"},
}};

std::string_view errorCode(std::string_view reason) {
  for (const errorReasonCode& entry : errorReasonCodes) {
    if (entry.prefix ? reason.starts_with(entry.reason) : reason == entry.reason) return entry.code;
  }
  return "bridge_error_unknown";
}

}  // namespace

base::Error winBridgeExit(const bridge::Stats& stats) {
  std::string_view code;
  if (stats.State == bridge::stateStopped) {
    code = "bridge_stopped";
  } else if (stats.State == bridge::stateError) {
    code = errorCode(stats.Reason);
  } else {
    return {};
  }
  winBridgeFailure failure{std::string(code)};
  return failure.AsError("bridge exited; restoring network (" + failure.code + ")");
}

bool winEndpointNeedsNewPin(const std::vector<std::string>& routes, std::string_view pinned,
                            std::string_view active) {
  if (pinHost(pinned) == pinHost(active)) return false;
  return captureRoutes(routes, active);
}

}  // namespace tamrel::winclient
