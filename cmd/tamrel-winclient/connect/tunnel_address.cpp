#include "cmd/tamrel-winclient/connect/tunnel_address.h"

#include "base/text.h"

namespace tamrel::winclient {

namespace {

// Private ranges count: a lease hands out addresses from them.
bool isGlobalUnicast4(const base::Addr& addr) {
  if (!addr.IsValid() || !addr.Is4()) return false;
  if (addr.IsUnspecified() || addr.IsLoopback() || addr.IsLinkLocalUnicast() || addr.IsMulticast()) return false;
  return addr != base::Addr::V4(255, 255, 255, 255);
}

std::string assignedText(const base::Addr& assigned) { return assigned.IsValid() ? assigned.String() : ""; }

}  // namespace

classifiedError failNoUsableTunnelAddress() {
  return classifiedError{
      .Kind = guiFailTunPermission,
      .Code = "config_error",
      .Detail = "节点握手未分配有效隧道 IPv4",
      .En = "Connection refused: the server did not assign a usable tunnel IPv4 address.",
      .Zh = "連線已拒絕：服務端未分配可用的隧道 IPv4 位址。",
  };
}

classifiedError failPolicyAddressMismatch() {
  return classifiedError{
      .Kind = guiFailTunPermission,
      .Code = "config_error",
      .Detail = "策略会话显式隧道地址与服务端分配虚 IP 不一致（硬拒）",
      .En = "Connection refused: the explicit tunnel address differs from the server-assigned virtual IP. Remove "
            "the configured address to use the server-assigned IP.",
      .Zh = "連線已拒絕：顯式隧道位址與服務端分配虛擬 IP 不一致。請移除設定位址以使用服務端分配位址。",
  };
}

base::Result<std::string> winTunnelAddress(bool explicitServer, std::string_view configured,
                                           const base::Addr& assigned) {
  if (!explicitServer) {
    if (!isGlobalUnicast4(assigned)) return base::Fail(failNoUsableTunnelAddress().AsError());
    if (virtualIPMismatch(configured, assignedText(assigned))) {
      return base::Fail(failPolicyAddressMismatch().AsError());
    }
  }
  if (!configured.empty()) return std::string(configured);
  if (assigned.IsValid() && assigned.Is4()) return assigned.String() + "/32";
  return std::string(fallbackTunnelAddress);
}

bool virtualIPMismatch(std::string_view configured, std::string_view assigned) {
  configured = base::TrimSpace(configured);
  assigned = base::TrimSpace(assigned);
  if (configured.empty() || assigned.empty()) return false;
  auto configuredAddr = parseAddrLoose(configured);
  auto assignedAddr = parseAddrLoose(assigned);
  if (!configuredAddr || !assignedAddr) return false;
  return *configuredAddr != *assignedAddr;
}

std::optional<base::Addr> parseAddrLoose(std::string_view text) {
  if (auto addr = base::ParseAddr(text)) return *addr;
  if (auto prefix = base::ParsePrefix(text)) return prefix->Address();
  return std::nullopt;
}

}  // namespace tamrel::winclient
