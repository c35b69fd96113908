// Opening a tunnel session: the entry candidates of the lease in their order,
// then (unless the list was secure) the main ladder on the server address:
// UDP, QUIC (with a QUIC port), TLS on its port, WebSocket (with a port),
// TCP. The first rung that completes the handshake, delivers the virtual IP
// and, where asked, answers the probe gives the session.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "bridge/connect_options.h"
#include "bridge/entry_candidates.h"
#include "bridge/session.h"

namespace tamrel::bridge {

// "tamrel/bridge: psk required".
extern const base::Error ErrBridgePSKRequired;

// A "connected" session to address ("host:port") under psk; the caller ends
// it with Stop. On failure nothing stays open.
base::Result<std::shared_ptr<Bridge>> Connect(std::string_view address, std::span<const std::uint8_t> psk,
                                              std::vector<ConnectOption> options = {});

// One entry candidate, always with the probe; "auto" runs a ladder of its own
// on the entry's port.
base::Result<std::shared_ptr<Bridge>> dialEntry(const base::Context& ctx, const EntryCandidate& candidate,
                                                std::span<const std::uint8_t> psk, const connectOptions& options);

// The ladder's session, or the failure texts of its rungs in rung order
// ("udp ...", "tls ...", "tcp ...").
struct ladderOutcome {
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> failures;
};
ladderOutcome dialLadder(const base::Context& ctx, std::string_view address, std::span<const std::uint8_t> psk,
                         const connectOptions& options);

// host:port, or [host]:port for a host holding a colon, then "/" and the word.
std::string entryLabelOf(const EntryCandidate& candidate);

}  // namespace tamrel::bridge
