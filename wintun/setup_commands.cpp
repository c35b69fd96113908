#include "wintun/setup_commands.h"

#include <fmt/format.h>

#include <optional>

#include "base/netip.h"
#include "wintun/text.h"

namespace tamrel::wintun {

namespace {

std::optional<base::Prefix> parseIPv4Prefix(std::string_view text) {
  auto prefix = base::ParsePrefix(text);
  if (!prefix || !prefix->Address().Is4()) return std::nullopt;
  return *prefix;
}

std::optional<base::Addr> parseIPv4(std::string_view text) {
  auto addr = base::ParseAddr(text);
  if (!addr || !addr->Is4()) return std::nullopt;
  return *addr;
}

std::string maskOf(int bits) {
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return fmt::format("{}.{}.{}.{}", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
}

// The host of a server address: inside "[" "]" when bracketed (empty without
// "]"), else the host of host:port, else the whole text.
std::string_view pinnedHost(std::string_view server) {
  if (server.starts_with('[')) {
    std::size_t close = server.find(']');
    return close == std::string_view::npos ? std::string_view() : server.substr(1, close - 1);
  }
  std::size_t colon = server.rfind(':');
  if (colon == std::string_view::npos) return server;
  std::string_view host = server.substr(0, colon);
  // More than one colon (an unbracketed IPv6 address) does not split.
  return host.find(':') == std::string_view::npos ? host : server;
}

}  // namespace

base::Result<std::vector<SetupCommand>> BuildSetupCommands(const TunnelConfig& config) {
  if (config.AdapterName.empty()) return base::Fail(base::NewError("tamrel/wintun: 適配器名為空"));
  const std::string name_arg = "name=" + config.AdapterName;

  auto address = parseIPv4Prefix(config.AddressCIDR);
  if (!address) {
    return base::Fail(base::Errorf("tamrel/wintun: 无效的 IPv4 隧道地址 {}", quoteText(config.AddressCIDR)));
  }
  const std::string tunnel_address = address->Address().String();

  std::vector<SetupCommand> commands;
  commands.push_back({"netsh",
                      {"interface", "ipv4", "set", "address", name_arg, "address=" + tunnel_address,
                       "mask=" + maskOf(address->Bits()), "gateway=none"}});

  if (config.MTU != 0) {
    if (config.MTU < minTunnelMTU || config.MTU > maxTunnelMTU) {
      return base::Fail(base::Errorf("tamrel/wintun: 非法 MTU {}（576..1500）", config.MTU));
    }
    commands.push_back({"netsh",
                        {"interface", "ipv4", "set", "subinterface", name_arg, fmt::format("mtu={}", config.MTU),
                         "store=persistent"}});
  }

  for (std::size_t i = 0; i < config.DNS.size(); ++i) {
    auto server = parseIPv4(trimSpace(config.DNS[i]));
    if (!server || server->IsUnspecified()) {
      return base::Fail(base::NewError("tamrel/wintun: Windows 隧道 DNS 只支持非零 IPv4 地址"));
    }
    if (i == 0) {
      commands.push_back({"netsh",
                          {"interface", "ipv4", "set", "dnsservers", name_arg, "static",
                           "address=" + server->String(), "register=none"}});
    } else {
      commands.push_back({"netsh",
                          {"interface", "ipv4", "add", "dnsservers", name_arg, "address=" + server->String(),
                           fmt::format("index={}", i + 1)}});
    }
  }

  std::vector<base::Prefix> routes;
  bool default_route = false;
  for (const std::string& route : config.Routes) {
    auto prefix = parseIPv4Prefix(route);
    if (!prefix) return base::Fail(base::Errorf("tamrel/wintun: 无效的 IPv4 路由网段 {}", quoteText(route)));
    default_route = default_route || (prefix->Bits() == 0 && prefix->Address().IsUnspecified());
    routes.push_back(*prefix);
  }

  const std::string_view pin_host = pinnedHost(trimSpace(config.PinServer));
  const std::string_view pin_gateway = trimSpace(config.PinGateway);
  if (default_route && !pin_host.empty() && !pin_gateway.empty()) {
    // Both go into a route command's arguments: only IPv4 literals may.
    auto host = parseIPv4(pin_host);
    if (!host) return base::Fail(base::Errorf("tamrel/wintun: 无效的 IPv4 服务器固定地址 {}", quoteText(pin_host)));
    auto gateway = parseIPv4(pin_gateway);
    if (!gateway) return base::Fail(base::Errorf("tamrel/wintun: 无效的 IPv4 网关地址 {}", quoteText(pin_gateway)));
    commands.push_back({"route", {"add", host->String(), "mask", "255.255.255.255", gateway->String()}});
  }

  for (const base::Prefix& route : routes) {
    commands.push_back({"route", {"add", route.Address().String(), "mask", maskOf(route.Bits()), tunnel_address}});
  }
  return commands;
}

}  // namespace tamrel::wintun
