// Stand-in for the system's "route.exe", for the command the product's
// adapter setup gives it: route add <destination> mask <mask> <gateway>. The
// route goes on the interface whose network holds the gateway; a gateway
// that is the interface's own address makes the route on-link.
#include <optional>
#include <string>
#include <vector>

#include "base/netip.h"
#include "platform/winhost/route_table.h"
#include "platform/winhost/route_table_backends.h"
#include "platform/winhost/standin_run.h"

namespace winhost = tamrel::platform::winhost;

namespace {

constexpr const char* kUsage = "Invalid argument. Route ADD destination MASK netmask gateway\r\n";
constexpr const char* kWrongInterface =
    "The route addition failed: Either the interface index is wrong or the gateway does not lie on the same network "
    "as the interface. Check the IP Address Table for the machine.\r\n\r\n";

std::optional<int> MaskBits(const std::string& mask) {
  auto address = tamrel::base::ParseAddr(mask);
  if (!address || !address->Is4()) return std::nullopt;
  std::uint32_t value = address->V4Value();
  int bits = 0;
  while (bits < 32 && (value & (0x80000000u >> bits)) != 0) ++bits;
  if (bits < 32 && (value << bits) != 0) return std::nullopt;
  return bits;
}

winhost::PsReply Add(winhost::HostState& state, const std::vector<std::string>& args) {
  if (args.size() != 5 || args[0] != "add" || args[2] != "mask") return {1, kUsage, ""};
  auto destination = tamrel::base::ParseAddr(args[1]);
  auto gateway = tamrel::base::ParseAddr(args[4]);
  auto bits = MaskBits(args[3]);
  if (!destination || !destination->Is4() || !gateway || !gateway->Is4() || !bits) return {1, kUsage, ""};
  const tamrel::base::Prefix prefix = tamrel::base::Prefix(*destination, *bits).Masked();

  for (const winhost::Adapter& adapter : state.Adapters) {
    for (const std::string& address : adapter.Addresses) {
      auto network = tamrel::base::ParsePrefix(address);
      if (!network || !network->Contains(*gateway)) continue;
      const bool own_address = network->Address() == *gateway;
      winhost::Route route{prefix.String(), own_address ? "0.0.0.0" : gateway->String(), adapter.Index, 0, "NetMgmt"};
      auto routes = winhost::OpenRouteTable(state);
      if (tamrel::base::Error err = routes->Add(route)) {
        if (err.Message() == winhost::kRouteExistsMessage) {
          return {1, "The route addition failed: The object already exists.\r\n\r\n", ""};
        }
        return {1, "The route addition failed: " + err.Message() + "\r\n\r\n", ""};
      }
      return {0, " OK!\r\n", ""};
    }
  }
  return {1, kWrongInterface, ""};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return winhost::RunStandIn({"route", "", args}, "route",
                             [&](winhost::HostState& state) { return Add(state, args); });
}
