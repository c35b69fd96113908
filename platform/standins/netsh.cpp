// Stand-in for the system's "netsh.exe", for the commands the product's
// adapter setup gives it: the IPv4 address, the MTU and the static DNS
// servers of an adapter named by name=. Like netsh it answers on standard
// output, errors included.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/netip.h"
#include "platform/winhost/route_table.h"
#include "platform/winhost/standin_run.h"

namespace winhost = tamrel::platform::winhost;

namespace {

constexpr std::string_view kOk = "Ok.\r\n\r\n";

winhost::PsReply Failure(std::string_view message) { return {1, std::string(message) + "\r\n\r\n", ""}; }

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The leading words of a command, and its key=value arguments.
struct Command {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
};

Command Split(const std::vector<std::string>& args) {
  Command command;
  for (const std::string& arg : args) {
    std::size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      std::string word = arg;
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
      command.words.push_back(word);
    } else {
      std::string key = arg.substr(0, equals);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      command.values[key] = arg.substr(equals + 1);
    }
  }
  return command;
}

// The prefix length of a dotted mask; -1 when it is not one.
int MaskBits(const std::string& mask) {
  auto address = tamrel::base::ParseAddr(mask);
  if (!address || !address->Is4()) return -1;
  std::uint32_t value = address->V4Value();
  int bits = 0;
  while (bits < 32 && (value & (0x80000000u >> bits)) != 0) ++bits;
  return (bits == 32 || (value << bits) == 0) ? bits : -1;
}

std::vector<std::string> SplitServers(const std::string& list) {
  std::vector<std::string> servers;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) servers.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return servers;
}

std::string JoinServers(const std::vector<std::string>& servers) {
  std::string list;
  for (const std::string& server : servers) list += (list.empty() ? "" : ",") + server;
  return list;
}

bool ValidIPv4(const std::string& text) {
  auto address = tamrel::base::ParseAddr(text);
  return address && address->Is4();
}

// The adapter's static servers live in its interface key, which takes
// precedence over what DHCP gives while it is set.
winhost::RegistryKey& InterfaceKey(winhost::HostState& state, const winhost::Adapter& adapter) {
  if (winhost::RegistryKey* key = winhost::RegistryKeyByGuid(state, adapter.Guid)) return *key;
  state.Registry.push_back({adapter.Guid, ""});
  return state.Registry.back();
}

winhost::PsReply SetStaticDNS(winhost::HostState& state, winhost::Adapter& adapter, std::vector<std::string> servers) {
  adapter.EffectiveDNS = servers;
  InterfaceKey(state, adapter).NameServer = JoinServers(servers);
  return {0, std::string(kOk), ""};
}

// A changed address or MTU, on the real device too where the host has one.
winhost::PsReply Applied(const winhost::HostState& state, const winhost::Adapter& adapter) {
  if (tamrel::base::Error err = winhost::ApplyAdapterAddressing(state, adapter)) return Failure(err.Message());
  return {0, std::string(kOk), ""};
}

winhost::PsReply Run(winhost::HostState& state, const Command& command) {
  const auto is = [&](std::vector<std::string> words) { return command.words == words; };
  auto name = command.values.find("name");
  if (name == command.values.end()) return Failure("The syntax supplied for this command is not valid. Check help for the correct syntax.");
  auto adapter = std::find_if(state.Adapters.begin(), state.Adapters.end(),
                              [&](const winhost::Adapter& a) { return SameText(a.Name, name->second); });
  if (adapter == state.Adapters.end()) return Failure("Element not found.");
  const auto value = [&](const char* key) {
    auto found = command.values.find(key);
    return found == command.values.end() ? std::string() : found->second;
  };

  if (is({"interface", "ipv4", "set", "address"})) {
    const int bits = MaskBits(value("mask"));
    if (!ValidIPv4(value("address")) || bits < 0) return Failure("The parameter is incorrect.");
    adapter->Addresses = {value("address") + "/" + std::to_string(bits)};
    return Applied(state, *adapter);
  }
  if (is({"interface", "ipv4", "set", "subinterface"})) {
    const std::string mtu = value("mtu");
    if (mtu.empty() || mtu.size() > 6 || !std::all_of(mtu.begin(), mtu.end(), ::isdigit)) {
      return Failure("The parameter is incorrect.");
    }
    adapter->MTU = std::stoll(mtu);
    return Applied(state, *adapter);
  }
  if (is({"interface", "ipv4", "set", "dnsservers", "static"})) {
    if (!ValidIPv4(value("address"))) return Failure("The parameter is incorrect.");
    return SetStaticDNS(state, *adapter, {value("address")});
  }
  if (is({"interface", "ipv4", "add", "dnsservers"})) {
    if (!ValidIPv4(value("address"))) return Failure("The parameter is incorrect.");
    std::vector<std::string> servers = SplitServers(InterfaceKey(state, *adapter).NameServer);
    std::size_t at = servers.size();
    if (const std::string index = value("index"); !index.empty()) {
      if (index.size() > 3 || !std::all_of(index.begin(), index.end(), ::isdigit) || std::stoul(index) == 0) {
        return Failure("The parameter is incorrect.");
      }
      at = std::min<std::size_t>(std::stoul(index) - 1, servers.size());
    }
    servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(at), value("address"));
    return SetStaticDNS(state, *adapter, servers);
  }
  std::string words;
  for (const std::string& word : command.words) words += (words.empty() ? "" : " ") + word;
  return Failure("The following command was not found: " + words + ".");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return winhost::RunStandIn({"netsh", "", args}, "netsh",
                             [&](winhost::HostState& state) { return Run(state, Split(args)); });
}
