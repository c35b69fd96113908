// The settings of one Connect call: the main ladder's optional rung ports,
// the entry candidates to try first and whether the user named the server.
// Connect starts from the defaults and applies its options in order.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "bridge/entry_candidates.h"

namespace tamrel::bridge {

inline constexpr int defaultTLSPort = 443;

// A rung port of 0 or less leaves that rung out of the main ladder.
struct connectOptions {
  int tlsPort = defaultTLSPort;
  int wsPort = 0;
  int quicPort = 0;
  std::vector<EntryCandidate> entries;
  bool userSelected = false;
  // Set by Connect: each rung of the main ladder must answer a probe.
  bool probeRungs = false;
};

using ConnectOption = std::function<void(connectOptions&)>;

// Entries to dial before the main ladder, copied now; an empty list gives none.
ConnectOption WithEntryCandidates(std::vector<EntryCandidate> list);
// The user named the server: only its main ladder is dialled.
ConnectOption WithUserSelected();

// The defaults with options applied in the order given.
connectOptions applyConnectOptions(std::span<const ConnectOption> options);

}  // namespace tamrel::bridge
