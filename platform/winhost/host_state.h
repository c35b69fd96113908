// The simulated Windows network host: the state that the stand-in
// "powershell.exe", "netsh.exe", "ipconfig.exe" and "iphlpapi.dll" answer
// from and change. It is one JSON file under a configurable root, read and
// written under an exclusive lock so that concurrent stand-in runs see each
// other's changes whole. Tests seed it and read it back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::platform::winhost {

// The environment variable naming the folder of the state; the state file is
// "host.json" in it and its lock "host.lock".
inline constexpr const char* kHostRootVariable = "TAMREL_WINHOST_DIR";
inline constexpr std::string_view kHostStateFileName = "host.json";
inline constexpr std::string_view kHostLockFileName = "host.lock";

// One network adapter with its IPv4 interface (Get-NetAdapter and
// Get-NetIPInterface see the same record).
struct Adapter {
  std::int64_t Index = 0;                       // ifIndex / InterfaceIndex
  std::uint64_t Luid = 0;                       // NET_LUID value
  std::string Guid;                             // InterfaceGuid as Windows prints it, "{...}"; empty: none
  std::string Name;                             // Name / InterfaceAlias
  std::string Mac;                              // MacAddress, "00-11-22-33-44-55"
  bool Hidden = false;                          // listed only with -IncludeHidden
  std::string ConnectionState = "Connected";    // of the IPv4 interface
  std::int64_t InterfaceMetric = 25;
  std::int64_t MTU = 1500;
  std::vector<std::string> Addresses;           // IPv4 "address/prefix length"
  std::vector<std::string> DHCPDNS;             // what the network's DHCP gives
  std::vector<std::string> EffectiveDNS;        // Get-DnsClientServerAddress ServerAddresses
  std::vector<std::string> Profiles;            // connection profiles, "Name|NetworkCategory"
  std::string LinuxName;                        // the real device, with the Linux backend
  bool operator==(const Adapter&) const = default;
};

// HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\{GUID}.
// Its existence outlives the adapter when Windows leaves it behind.
struct RegistryKey {
  std::string Guid;        // "{...}", upper case
  std::string NameServer;  // static IPv4 DNS servers, "a,b"; empty: from DHCP
  bool operator==(const RegistryKey&) const = default;
};

// One IPv4 route of the active store.
struct Route {
  std::string DestinationPrefix;    // "0.0.0.0/0"
  std::string NextHop;              // "0.0.0.0" for on-link
  std::int64_t InterfaceIndex = 0;
  std::int64_t RouteMetric = 0;
  std::string Protocol = "NetMgmt"; // "NetMgmt" for routes made with New-NetRoute, else e.g. "Dhcp"
  bool operator==(const Route&) const = default;
};

struct Neighbour {
  std::int64_t InterfaceIndex = 0;
  std::string IPAddress;
  std::string LinkLayerAddress;  // "00-00-00-00-00-00": unresolved
  bool operator==(const Neighbour&) const = default;
};

// A failure a test plants: the next runs of Operation (a stand-in operation
// word, or "*" for any) answer with Stderr and ExitCode after sleeping
// SleepMs. Step names a point inside an operation that the operation knows
// (for example the n-th route of a creation, After counting them); an empty
// Step fails the whole run before it changes anything. Times counts how many
// runs it still hits (-1: every run).
struct Fault {
  std::string Operation;
  std::string Step;
  std::int64_t After = 0;
  std::string Stderr;
  int ExitCode = 1;
  int SleepMs = 0;
  int Times = -1;
  bool operator==(const Fault&) const = default;
};

// One run of a stand-in as it arrived: the operation word (for powershell
// the word of its first comment line, for the others the program name) and
// its quoted literals or arguments.
struct Call {
  std::string Program;                // "powershell", "netsh", "ipconfig", "iphlpapi"
  std::string Operation;
  std::vector<std::string> Arguments;
  bool operator==(const Call&) const = default;
};

struct HostState {
  // "memory": routes live in this state; "linux": routes are the real main
  // table of the current network namespace (see route_table.h).
  std::string Backend = "memory";
  std::vector<Adapter> Adapters;
  std::vector<RegistryKey> Registry;
  std::vector<Route> Routes;
  std::vector<Neighbour> Neighbours;
  std::vector<Fault> Faults;
  std::vector<Call> Calls;
  std::int64_t DNSFlushes = 0;
  bool operator==(const HostState&) const = default;
};

// The folder of the state: $TAMREL_WINHOST_DIR; an error when it is unset.
base::Result<std::string> HostRoot();

// The state as JSON and back (keys are the field names above, in snake
// case: "backend", "adapters", "interface_index", ...). Unknown keys are an
// error, so a misspelt seed fails loudly.
std::string EncodeHostState(const HostState& state);
base::Result<HostState> DecodeHostState(std::string_view text);

// Reads the state; a missing file is the empty state.
base::Result<HostState> LoadHostState();

// Replaces the state whole (tests seeding it).
base::Error SaveHostState(const HostState& state);

// Runs change on the state under the lock, then writes it back (by a
// temporary file and rename) unless change failed.
base::Error UpdateHostState(const std::function<base::Error(HostState&)>& change);

// The first fault for operation (or "*") with this step that still has runs
// left; counts one run off it. Null when none applies.
const Fault* TakeFault(HostState& state, std::string_view operation, std::string_view step = "");

// Lookups used by every stand-in.
Adapter* AdapterByIndex(HostState& state, std::int64_t index);
Adapter* AdapterByLuid(HostState& state, std::uint64_t luid);
RegistryKey* RegistryKeyByGuid(HostState& state, std::string_view guid);  // letter case aside

}  // namespace tamrel::platform::winhost
