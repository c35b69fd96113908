#include "cmd/tamrel-winclient/winnet/session_glue.h"

#include <algorithm>
#include <array>

#include "bridge/data_plane.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kClientType = "windows";
// The packets of every carrier travel through the adapter's file handle.
constexpr std::string_view kTransportSuffix = "|fd";

constexpr std::array<std::string_view, 12> kTelemetryTransports = {
    "udp", "tcp", "tls", "ws", "wss", "quic", "mux-udp", "mux-tcp", "mux-tls", "mux-ws", "mux-wss", "mux-quic",
};

}  // namespace

base::Error attachSessionDataPlane(const winAttachOperation& attach, std::shared_ptr<tun::Device> device,
                                   std::shared_ptr<splitrule::DNSResolver> resolver) {
  return attach(bridge::WrapDataPlane(std::move(device), std::move(resolver)));
}

sessionInfo bridgeInfo(const winBridgeSnapshot& snapshot, const wintun::Machine* machine, std::string_view addrCIDR) {
  sessionInfo info;
  info.SessionID = snapshot.stats.SessionID;
  info.VirtualIP = snapshot.stats.VirtualIP.String();
  info.AddrCIDR = std::string(addrCIDR);
  info.BridgeState = snapshot.stats.State;
  info.Stage = machine != nullptr ? machine->Stage() : wintun::StageIdle;
  info.BytesIn = snapshot.bytesIn;
  info.BytesOut = snapshot.bytesOut;
  info.Transport = snapshot.stats.Transport;
  if (!info.Transport.empty() && info.Transport != "none") info.Transport += kTransportSuffix;
  return info;
}

base::Error reportWinSessionIdentity(const winIdentityReport& report, const Config& config, std::string_view leaseRef,
                                     std::string_view leasedDeviceRef) {
  if (!leaseRef.empty()) {
    if (leasedDeviceRef.empty()) return base::NewError("Windows 连接租约缺少设备绑定");
    return report(leasedDeviceRef, "", kClientType, leaseRef);
  }
  if (config.UserID.empty()) return {};
  return report(config.UserID, config.UserName, kClientType, "");
}

void applyWinBridgeTelemetry(WinRunState& state, const bridge::Stats& stats, std::uint64_t bytesIn,
                             std::uint64_t bytesOut) {
  state.State = stats.State;
  state.BytesIn = bytesIn;
  state.BytesOut = bytesOut;
  state.SessionID = stats.SessionID;
  state.VirtualIP = stats.VirtualIP.String();
  state.Transport.clear();
  const base::Addr& vip = stats.VirtualIP;
  const bool routable = vip.IsValid() && !vip.IsUnspecified() && !vip.IsLoopback();
  const bool known = std::ranges::find(kTelemetryTransports, stats.Transport) != kTelemetryTransports.end();
  if (stats.State == bridge::stateRunning && stats.SessionID != 0 && routable && known) {
    state.Transport = stats.Transport + std::string(kTransportSuffix);
  }
}

}  // namespace tamrel::winclient
