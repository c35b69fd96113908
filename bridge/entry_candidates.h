// The entry candidates a lease names: carrier entry points {host, port,
// protocol word} that the bridge dials before its main ladder. They arrive
// from the control plane as JSON, so every one is normalised and checked
// before anything is dialled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::bridge {

// Most entry candidates a session accepts.
inline constexpr std::size_t entryCandidateLimit = 16;

struct EntryCandidate {
  std::string Host;
  std::int64_t Port = 0;
  std::string Protocol;

  bool operator==(const EntryCandidate&) const = default;
};

// The plain texts of a refused candidate or list, without a prefix.
extern const base::Error ErrInvalidEntryHost;             // "invalid host"
extern const base::Error ErrInvalidEntryPort;             // "invalid port"
extern const base::Error ErrInvalidEntryProtocol;         // "invalid protocol"
extern const base::Error ErrTooManyEntryCandidates;       // "too many entry candidates"
extern const base::Error ErrInsecureCandidateAfterWSS;    // "insecure candidate after wss"
// "tamrel/bridge: entry_candidates must be a JSON array"
extern const base::Error ErrEntryCandidatesNotArray;
// "tamrel/bridge: entry_candidates exceeds 16 entries"
extern const base::Error ErrEntryCandidatesOverLimit;

// The host trimmed (an IPv6 literal also lower-cased, a name kept in its
// case), the port checked, the protocol word trimmed and lower-cased with
// empty meaning "auto"; a "wss" host must be a DNS name
// (transport::ValidateWSSHost, whose error comes back as it is).
base::Result<EntryCandidate> normalizeEntryCandidate(std::string_view host, std::int64_t port,
                                                     std::string_view protocol);

struct validatedEntries {
  std::vector<EntryCandidate> entries;  // normalised, in the given order
  bool secure = false;                  // at least one "wss" entry
};

// Every entry normalised; the first refusal is returned as it is. Once a
// "wss" entry has been seen, no weaker word may follow it.
base::Result<validatedEntries> validateEntries(const std::vector<EntryCandidate>& list);

// A JSON array of {"host", "port", "protocol"} objects (keys in any letter
// case, unknown keys ignored); blank text is an empty list. Items equal
// after normalisation are kept once, the first in place.
base::Result<std::vector<EntryCandidate>> ParseEntryCandidatesJSON(std::string_view text);

}  // namespace tamrel::bridge
