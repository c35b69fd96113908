// The exported functions of the stand-in "iphlpapi.dll": the IP Helper calls
// the product binds, answering from the simulated host with the result codes
// the Windows library gives. Every call is recorded in the host state; a
// fault planted under a function's name makes it return the fault's exit
// code as its result.

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/netip.h"
#include "platform/iphlpapi.h"
#include "platform/winhost/host_state.h"
#include "platform/winhost/route_table.h"
#include "platform/winhost/route_table_backends.h"

#define IPHLPAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace tamrel::platform::iphlpapi_standin {

namespace {

namespace winhost = platform::winhost;

// MIB_IPFORWARD_TYPE: a route to a directly attached network, or through a
// router.
constexpr DWORD kForwardTypeDirect = 3;
constexpr DWORD kForwardTypeIndirect = 4;

// The route protocol numbers of the forwarding row for the protocol words
// the host state uses; anything else is "other".
DWORD ForwardProtocol(std::string_view word) {
  if (word == "Local") return 2;
  if (word == "NetMgmt") return 3;
  if (word == "Dhcp") return 19;
  return 1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the GUID's memory image.
std::optional<GUID> ParseWindowsGUID(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digits = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = HexDigit(text[i]);
    if (value < 0) return std::nullopt;
    bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] << 4 | value);
    ++digits;
  }
  GUID guid{};
  guid.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes.data() + 8, 8);
  return guid;
}

// An address in network byte order, as the row holds it.
DWORD NetworkOrder(const base::Addr& address) {
  const auto bytes = address.As4();
  DWORD value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

DWORD NetworkOrderMask(int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return NetworkOrder(base::Addr::V4(mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF));
}

// Runs answer on the state with the call recorded, unless a fault planted
// for name answers first. A state that cannot be read or written is a
// general failure.
template <typename Answer>
DWORD Recorded(const char* name, std::string argument, Answer answer) {
  DWORD result = ERROR_GEN_FAILURE;
  base::Error stored = winhost::UpdateHostState([&](winhost::HostState& state) {
    state.Calls.push_back({"iphlpapi", name, {std::move(argument)}});
    if (const winhost::Fault* fault = winhost::TakeFault(state, name)) {
      result = static_cast<DWORD>(fault->ExitCode);
    } else {
      result = answer(state);
    }
    return base::Error();
  });
  return stored ? ERROR_GEN_FAILURE : result;
}

DWORD FillBestRoute(winhost::HostState& state, const base::Addr& destination, MIB_IPFORWARDROW& row) {
  auto routes = winhost::OpenRouteTable(state);
  auto best = routes->Best(destination.String());
  if (!best) {
    return best.error().Code(base::kWindowsErrorCategory) == ERROR_NETWORK_UNREACHABLE ? ERROR_NETWORK_UNREACHABLE
                                                                                         : ERROR_GEN_FAILURE;
  }
  auto prefix = base::ParsePrefix(best->DestinationPrefix);
  auto next_hop = base::ParseAddr(best->NextHop);
  if (!prefix || !next_hop || !next_hop->Is4()) return ERROR_GEN_FAILURE;
  row = MIB_IPFORWARDROW{};
  row.dwForwardDest = NetworkOrder(prefix->Masked().Address());
  row.dwForwardMask = NetworkOrderMask(prefix->Bits());
  row.dwForwardNextHop = NetworkOrder(*next_hop);
  row.dwForwardIfIndex = static_cast<DWORD>(best->InterfaceIndex);
  row.dwForwardType = next_hop->IsUnspecified() ? kForwardTypeDirect : kForwardTypeIndirect;

  // The row's protocol and metric come from the route that matched; Windows
  // reports the route metric together with the interface metric.
  auto listed = routes->List();
  if (!listed) return ERROR_GEN_FAILURE;
  for (const winhost::Route& route : *listed) {
    auto route_prefix = base::ParsePrefix(route.DestinationPrefix);
    if (!route_prefix || route_prefix->Masked() != prefix->Masked() || route.NextHop != best->NextHop ||
        route.InterfaceIndex != best->InterfaceIndex) {
      continue;
    }
    const winhost::Adapter* adapter = winhost::AdapterByIndex(state, route.InterfaceIndex);
    row.dwForwardProto = ForwardProtocol(route.Protocol);
    row.dwForwardMetric1 = static_cast<DWORD>(route.RouteMetric + (adapter ? adapter->InterfaceMetric : 0));
    break;
  }
  return ERROR_SUCCESS;
}

}  // namespace

IPHLPAPI_EXPORT NETIO_STATUS ConvertInterfaceLuidToGuid(const NET_LUID* luid, GUID* guid) {
  if (luid == nullptr || guid == nullptr) return ERROR_INVALID_PARAMETER;
  return Recorded(kConvertInterfaceLuidToGuidName, std::to_string(luid->Value), [&](winhost::HostState& state) {
    const winhost::Adapter* adapter = winhost::AdapterByLuid(state, luid->Value);
    if (adapter == nullptr) return ERROR_FILE_NOT_FOUND;
    auto parsed = ParseWindowsGUID(adapter->Guid);
    if (!parsed) return ERROR_FILE_NOT_FOUND;
    *guid = *parsed;
    return ERROR_SUCCESS;
  });
}

IPHLPAPI_EXPORT DWORD GetBestRoute(DWORD dest_addr, DWORD /*source_addr*/, MIB_IPFORWARDROW* best_route) {
  if (best_route == nullptr) return ERROR_INVALID_PARAMETER;
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &dest_addr, sizeof dest_addr);
  const base::Addr destination = base::Addr::From4(bytes);
  return Recorded(kGetBestRouteName, destination.String(),
                  [&](winhost::HostState& state) { return FillBestRoute(state, destination, *best_route); });
}

}  // namespace tamrel::platform::iphlpapi_standin
