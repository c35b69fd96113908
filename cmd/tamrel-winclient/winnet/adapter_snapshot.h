// The tunnel adapter's DNS settings as they were before a run changes them:
// the preimage that teardown, or a recovery from another process after a
// crash, writes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::winclient {

struct adapterRecoverySnapshot {
  std::int64_t Index = 0;
  std::string GUID;  // Windows form
  std::string Name;
  bool DNSWasStatic = false;
  std::vector<std::string> DNSOriginal;  // canonical IPv4; empty unless static

  bool operator==(const adapterRecoverySnapshot&) const = default;
};

// The snapshot script for an adapter GUID in canonical Windows form; it waits
// (up to snapshotAdapterWaits times snapshotAdapterWaitMs) for a new adapter
// to appear with its settings key.
inline constexpr int snapshotAdapterWaits = 50;
inline constexpr int snapshotAdapterWaitMs = 1000;
std::string adapterSnapshotScript(std::string_view canonicalGUID);

// The snapshot of the adapter with this LUID, found through the system's
// LUID-to-GUID conversion.
base::Result<adapterRecoverySnapshot> adapterRecoverySnapshotByLUID(std::uint64_t luid);

// The snapshot of the adapter with this GUID (any accepted GUID text).
base::Result<adapterRecoverySnapshot> adapterRecoverySnapshotByGUID(std::string_view guid);

}  // namespace tamrel::winclient
