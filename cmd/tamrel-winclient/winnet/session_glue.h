// The small pieces between the bridge and a Windows run: stacking and
// attaching the data plane, the summary for the sinks, the identity report
// and the copy of the bridge's statistics into the run state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "bridge/session.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/session_info.h"
#include "splitrule/dns_resolver.h"
#include "tun/device.h"
#include "wintun/bootstrap.h"

namespace tamrel::winclient {

// The bridge's Attach.
using winAttachOperation = std::function<base::Error(std::shared_ptr<tun::Device> device)>;
// The bridge's ReportIdentityWithLease.
using winIdentityReport = std::function<base::Error(std::string_view userID, std::string_view userName,
                                                    std::string_view clientType, std::string_view leaseRef)>;

// The device behind the split filter and the DNS-intercepting device, handed
// to attach.
base::Error attachSessionDataPlane(const winAttachOperation& attach, std::shared_ptr<tun::Device> device,
                                   std::shared_ptr<splitrule::DNSResolver> resolver);

// machine may be null: the stage is then "idle".
sessionInfo bridgeInfo(const winBridgeSnapshot& snapshot, const wintun::Machine* machine, std::string_view addrCIDR);

// A leased session reports as its leased device ("Windows 连接租约缺少设备绑定"
// without one); a session of a chosen server reports its user, when it has one.
base::Error reportWinSessionIdentity(const winIdentityReport& report, const Config& config, std::string_view leaseRef,
                                     std::string_view leasedDeviceRef);

// The bridge's state, counters, session and virtual IP into state; the
// transport only while running with a routable virtual address and a known
// carrier.
void applyWinBridgeTelemetry(WinRunState& state, const bridge::Stats& stats, std::uint64_t bytesIn,
                             std::uint64_t bytesOut);

}  // namespace tamrel::winclient
