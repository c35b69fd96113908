#include "cmd/tamrel-winclient/gui/gui_sink.h"

#include <optional>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/connect_errors.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "wintun/errors.h"

namespace tamrel::winclient {
namespace {

// The connect chain's mark of a failed dial or handshake; a failure without
// it, or before Connecting, came from the local side (adapter, privileges,
// lease).
constexpr std::string_view dialFailureMarker = "握手失败";

bool bridgeEnded(const guiBridgeStatus& status) { return status.state == "error" || status.state == "stopped"; }

struct bridgeUnpublisher {
  guiApp& app;
  bridge::Bridge* bridge;
  ~bridgeUnpublisher() {
    std::lock_guard lock(app.mu);
    if (app.bridge == bridge) app.bridge = nullptr;
  }
};

}  // namespace

void postSessionMessage(const guiApp& app) {
  // Without a main window there is nobody to tell; a null window would post
  // to this task's own queue instead.
  if (app.hwnd != nullptr) win::PostMessageW(app.hwnd, wmAppSession, 0, 0);
}

guiSink::guiSink(guiApp& app, std::string server, guiSignal cancel)
    : app_(app), cancel_(std::move(cancel)), server_(std::move(server)) {}

void guiSink::Connecting(std::string_view server) {
  std::lock_guard lock(mu_);
  server_ = server;
  connectingSet_ = true;
}

void guiSink::Connected(const sessionInfo& info) {
  {
    std::lock_guard lock(mu_);
    connectedSet_ = true;
  }
  {
    std::lock_guard lock(app_.mu);
    app_.info = info;
    app_.fsm.sessionUp();
  }
  postSessionMessage(app_);
}

base::Error guiSink::Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) {
  return awaitEnd(&bridge, [&bridge] { return guiBridgeStatus{bridge.State(), bridge.Reason()}; }, failures,
                  signals);
}

base::Error guiSink::awaitEnd(bridge::Bridge* bridge, const guiBridgeReader& read, winFailureChannel& failures,
                              winSignalChannel& signals, std::chrono::milliseconds pollInterval) {
  std::optional<guiSignal> cancel;
  {
    std::lock_guard lock(app_.mu);
    cancel = app_.cancel;
    app_.bridge = bridge;
  }
  // The session tears the bridge down once the wait is over, while the phase
  // stays Connected until the run has ended: the counters must not read it.
  const bridgeUnpublisher unpublish{app_, bridge};
  if (!cancel) return {};

  auto nextPoll = std::chrono::steady_clock::now() + pollInterval;
  for (;;) {
    // Looked at in this order when several are ready: the user's Disconnect
    // wins over a reconnect for a changed network.
    const int ready =
        waitAnyReadable({cancel->context().Fd(), signals.fd(), failures.fd(), app_.resumeKick.fd()}, nextPoll);
    switch (ready) {
      case 0:
        return {};
      case 1:
        if (signals.take()) return {};
        break;
      case 2:
        if (std::optional<base::Error> failure = failures.take()) return *failure;
        break;
      case 3:
        if (app_.resumeKick.take()) return errNetworkChanged;
        break;
      default: {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPoll) {
          // Ending the session is the safe side: its teardown restores the
          // network, where waiting on would leave it changed for good.
          return base::NewError("tamrel/winclient: waiting for the session's end failed");
        }
        const guiBridgeStatus status = read();
        if (bridgeEnded(status)) {
          return base::NewError("tamrel/winclient: 桥接已退出: " + status.state + " " + status.reason);
        }
        nextPoll = now + pollInterval;
      }
    }
  }
}

classifiedError guiSink::classify(const base::Error& err) {
  std::lock_guard lock(mu_);
  if (const classifiedError* classified = FindClassified(err)) {
    classifiedError shown = *classified;
    if (shown.Code == "member_session_required") {
      shown.En = "Open Account to sign in, then connect again.";
      shown.Zh = "請開啟「帳戶」登入，再重新連線。";
    }
    return shown;
  }
  const std::string& detail = err.Message();
  if (base::Is(err, wintun::ErrDriverMissing)) return failDriverMissing(detail);
  if (connectedSet_) {
    return classifiedError{guiFailUnreachable, "server_unreachable", fmt::format("地址不可达：{}（{}）", server_, detail),
                           "Server unreachable. Check this network or the node address.",
                           "伺服器不可達。請檢查目前網路或節點地址。"};
  }
  if (!connectingSet_ || detail.find(dialFailureMarker) == std::string::npos) {
    return classifiedError{guiFailTunPermission, "tun_permission_required", detail,
                           "TUN permission denied: run as administrator and make sure the Wintun driver is installed.",
                           "TUN 權限不足：請以管理員身分執行並確認 Wintun 驅動已安裝。"};
  }
  return classifyConnectError(err, server_);
}

}  // namespace tamrel::winclient
