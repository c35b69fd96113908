// The run-state record: what the one process that owns a state directory's
// network changes has changed, written ahead of each change so that a later
// run, the disconnect command or recovery can put the host back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"

namespace tamrel::winclient {

// The physical network a run started on; all fields empty: none recorded.
struct networkIdentity {
  std::string Gateway{};
  std::string Interface{};
  std::int64_t Index = 0;
  std::string Fingerprint{};

  bool operator==(const networkIdentity&) const = default;
};

// One IPv4 route the client created and owns.
struct ownedWinRoute {
  std::string Prefix{};
  std::string Gateway{};
  std::int64_t Index = 0;
  std::int64_t Metric = 0;

  // Sets of routes are keyed by all four fields.
  auto operator<=>(const ownedWinRoute&) const = default;
};

// Fields in the order of the keys in the file. The zero WallTime is the
// "never" time.
struct WinRunState {
  std::int32_t PID = 0;
  std::string Exe{};
  base::WallTime StartedAt{};
  base::WallTime UpdatedAt{};
  std::string Server{};
  std::string Adapter{};
  std::string AddressCIDR{};
  std::vector<std::string> Routes{};
  std::int64_t MTU = 0;
  std::vector<std::string> DNSServers{};
  std::vector<std::string> ExemptRoutes{};
  std::string PinServer{};
  std::string PinGateway{};
  networkIdentity PinNetwork{};
  std::uint64_t ProcessCreated = 0;
  std::string OwnerToken{};
  std::int64_t AdapterIndex = 0;
  std::string AdapterGUID{};
  std::vector<ownedWinRoute> OwnedRoutes{};
  bool DNSChanged = false;
  bool DNSWasStatic = false;
  std::vector<std::string> DNSOriginal{};
  bool DNSPreimageVerified = false;
  bool NetworkRestored = false;
  std::uint64_t SessionID = 0;
  std::string VirtualIP{};
  std::string State{};
  std::string Reason{};
  std::uint64_t BytesIn = 0;
  std::uint64_t BytesOut = 0;
  std::string Transport{};
  std::string LeaseRef{};
  base::Bytes LeaseRefDPAPIV1{};
  // The control plane the lease was taken from: a dead run's usage is
  // settled only with that one.
  std::string APIBase{};

  bool operator==(const WinRunState&) const = default;
};

inline constexpr std::string_view winStateError = "error";
inline constexpr std::string_view winStateRunning = "running";

// Whether the record lists a change to the host that a restoration would
// have to undo: an adapter it identified, routes, exemption routes, a DNS
// change or a pin route.
bool winRunStateListsChanges(const WinRunState& state);

// The record the background service leaves for a run that failed before
// it owned anything: state "error", no owner process, no change listed.
bool isWinFailureMarker(const WinRunState& state);

// Whether the recorded process is alive and runs the recorded program: what
// status views show as running. (A PID alone may have been handed on.)
bool recordedOwnerRunning(const WinRunState& state);

// The existing record (or, without one, an empty record whose process ID
// is 0) in state "error" with reason, updated now.
WinRunState MergeWinErrorState(const std::optional<WinRunState>& existing, std::string_view reason,
                               const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
