#include "cmd/tamrel-winclient/winnet/session_glue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamrel::winclient {
namespace {

bridge::Stats statsOf(std::string state, std::uint64_t sessionID, std::string vip, std::string transport) {
  bridge::Stats stats;
  stats.State = std::move(state);
  stats.SessionID = sessionID;
  if (!vip.empty()) stats.VirtualIP = base::ParseAddr(vip).value();
  stats.Transport = std::move(transport);
  return stats;
}

TEST(ApplyWinBridgeTelemetry, RecordsTheTransportOnlyForARoutableRunningSession) {
  struct telemetryCase {
    const char* name;
    bridge::Stats stats;
    std::string wantTransport;
  };
  const telemetryCase cases[] = {
      {"running over udp", statsOf("running", 7, "10.66.0.2", "udp"), "udp|fd"},
      {"running over multiplexed quic", statsOf("running", 7, "10.66.0.2", "mux-quic"), "mux-quic|fd"},
      {"still connected", statsOf("connected", 7, "10.66.0.2", "udp"), ""},
      {"no session yet", statsOf("running", 0, "10.66.0.2", "udp"), ""},
      {"no virtual address", statsOf("running", 7, "", "udp"), ""},
      {"unspecified virtual address", statsOf("running", 7, "0.0.0.0", "udp"), ""},
      {"loopback virtual address", statsOf("running", 7, "127.0.0.1", "udp"), ""},
      {"no carrier", statsOf("running", 7, "10.66.0.2", "none"), ""},
      {"unknown carrier", statsOf("running", 7, "10.66.0.2", "smoke"), ""},
      {"carrier word in another case", statsOf("running", 7, "10.66.0.2", "UDP"), ""},
  };
  for (const telemetryCase& c : cases) {
    WinRunState st;
    st.Transport = "tcp|fd";
    st.OwnerToken = "kept";
    applyWinBridgeTelemetry(st, c.stats, 1500, 900);
    EXPECT_EQ(st.Transport, c.wantTransport) << c.name;
    EXPECT_EQ(st.State, c.stats.State) << c.name;
    EXPECT_EQ(st.SessionID, c.stats.SessionID) << c.name;
    EXPECT_EQ(st.BytesIn, 1500u) << c.name;
    EXPECT_EQ(st.BytesOut, 900u) << c.name;
    EXPECT_EQ(st.OwnerToken, "kept") << c.name;
  }
  WinRunState st;
  applyWinBridgeTelemetry(st, statsOf("running", 7, "10.66.0.2", "udp"), 0, 0);
  EXPECT_EQ(st.VirtualIP, "10.66.0.2");
}

struct reported {
  std::string userID, userName, clientType, leaseRef;
  bool operator==(const reported&) const = default;
};

TEST(ReportWinSessionIdentity, LeasedDeviceOrConfiguredUser) {
  Config withUser;
  withUser.UserID = "u-17";
  withUser.UserName = "Ada";
  struct identityCase {
    const char* name;
    Config config;
    std::string leaseRef, deviceRef;
    std::optional<reported> want;
    std::string wantErr;
  };
  const identityCase cases[] = {
      {"leased session reports its device", withUser, "lease-1", "dev-9", reported{"dev-9", "", "windows", "lease-1"},
       ""},
      {"leased session without device", withUser, "lease-1", "", std::nullopt, "Windows 连接租约缺少设备绑定"},
      {"chosen server with a user", withUser, "", "dev-9", reported{"u-17", "Ada", "windows", ""}, ""},
      {"chosen server without a user", Config{}, "", "dev-9", std::nullopt, ""},
  };
  for (const identityCase& c : cases) {
    std::vector<reported> sent;
    winIdentityReport report = [&](std::string_view id, std::string_view name, std::string_view type,
                                   std::string_view lease) {
      sent.push_back({std::string(id), std::string(name), std::string(type), std::string(lease)});
      return base::Error();
    };
    base::Error err = reportWinSessionIdentity(report, c.config, c.leaseRef, c.deviceRef);
    EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    EXPECT_EQ(sent, c.want ? std::vector<reported>{*c.want} : std::vector<reported>{}) << c.name;
  }

  const base::Error sendFailed = base::NewError("tunnel write failed");
  EXPECT_EQ(reportWinSessionIdentity([&](auto, auto, auto, auto) { return sendFailed; }, withUser, "", ""), sendFailed);
}

TEST(BridgeInfo, SummarisesTheSessionForTheSinks) {
  winBridgeSnapshot snapshot{.stats = statsOf("running", 77, "10.66.0.2", "tls"), .bytesIn = 10, .bytesOut = 20};
  wintun::Machine machine;
  ASSERT_FALSE(machine.DriverLoaded());
  ASSERT_FALSE(machine.AdapterReady("Tamrel-TUN"));

  sessionInfo info = bridgeInfo(snapshot, &machine, "10.66.0.2/24");

  EXPECT_EQ(info, (sessionInfo{.SessionID = 77,
                               .VirtualIP = "10.66.0.2",
                               .AddrCIDR = "10.66.0.2/24",
                               .BridgeState = "running",
                               .Stage = wintun::StageAdapterReady,
                               .BytesIn = 10,
                               .BytesOut = 20,
                               .Transport = "tls|fd"}));
  EXPECT_EQ(bridgeInfo(snapshot, nullptr, "").Stage, wintun::StageIdle);
  for (std::string unchanged : {"", "none"}) {
    snapshot.stats.Transport = unchanged;
    EXPECT_EQ(bridgeInfo(snapshot, nullptr, "").Transport, unchanged);
  }
}

TEST(AttachSessionDataPlane, HandsTheStackedDeviceToAttach) {
  const base::Error refused = base::NewError("tamrel/bridge: nil device");
  std::vector<bool> handed;
  winAttachOperation attach = [&](std::shared_ptr<tun::Device> device) {
    handed.push_back(device != nullptr);
    return device ? base::Error() : refused;
  };
  EXPECT_EQ(attachSessionDataPlane(attach, nullptr, nullptr), refused);
  EXPECT_EQ(handed, std::vector<bool>{false});
}

}  // namespace
}  // namespace tamrel::winclient
