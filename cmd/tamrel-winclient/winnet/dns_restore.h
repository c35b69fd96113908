// Putting the tunnel adapter's IPv4 DNS settings back to the preimage a run
// recorded, and proving from a readback that they are back: a static list
// exactly as it was, or no static server at all for an adapter that took its
// servers from DHCP.
#pragma once

#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/winnet/adapter_script.h"

namespace tamrel::winclient {

// The script step that sets the found adapter's DNS back ($adapter is the
// adapter); a state whose preimage was never verified gets a step that
// refuses, so its DNS is never rewritten.
base::Result<std::string> winDNSRestoreAction(const WinRunState& state);

// The restoration script for the adapter with canonicalGUID.
std::string winDNSRestoreScript(std::string_view canonicalGUID, std::string_view restoreAction);

// Whether the readback shows the preimage of state restored.
base::Error verifyWinDNSRestore(const WinRunState& state, const winIPv4DNSReadback& readback);

// Restores the adapter's DNS settings recorded in state and verifies them.
base::Error restoreWinIPv4DNS(const WinRunState& state);

}  // namespace tamrel::winclient
