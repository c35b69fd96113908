// The bytes of "state.json" both ways: which keys are written when, the
// decimal mirrors of the 64-bit counters (for readers whose JSON numbers are
// doubles), and the reader, which matches keys without regard to case and
// ignores keys it does not know.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/session/lease_protection.h"
#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient {

// "Windows settlement reference has conflicting formats".
extern const base::Error errWinLeaseRefConflict;
// "tamrel/winclient: 状态文件的遥测字段不一致".
extern const base::Error errWinStateMirrorMismatch;
// A plain lease reference bound for the shared directory with no protector
// to protect it: a caller's mistake, refused rather than written plainly.
extern const base::Error errWinLeaseProtectorMissing;
// Wraps every reason a file does not read: "tamrel/winclient: 状态文件损坏: …".
extern const base::Error errWinStateCorrupt;

// The record as written, followed by the decimal text of SessionID,
// BytesIn and BytesOut; a reader accepts a document without them.
struct winRunStateDocument {
  WinRunState State{};
  std::optional<std::string> SessionIDDecimal{};
  std::optional<std::string> BytesInDecimal{};
  std::optional<std::string> BytesOutDecimal{};
};

// Protects a plain lease reference under the run's owner token for the
// shared directory, where other accounts read the file; protectWinLease
// unless a test stands in for the system's data protection.
using winLeaseProtector =
    std::function<base::Result<base::Bytes>(std::string_view ownerToken, std::string_view leaseRef)>;

// The document text of state for the file at path: the carrier kept only
// while running, the lease reference protected when path lies in the
// shared directory (a protector failure is returned as it is), and the
// mirrors filled in.
base::Result<std::string> marshalWinRunState(std::string_view path, WinRunState state,
                                             const winLeaseProtector& protect = protectWinLease);

// The document as written, keys in their fixed order.
std::string encodeWinRunStateDocument(const winRunStateDocument& document);

// The document in bytes, or why it is not one (unwrapped).
base::Result<winRunStateDocument> decodeWinRunStateDocument(std::string_view bytes);

// Whether each mirror present is exactly the decimal text of its number.
bool validDecimalMirrors(const winRunStateDocument& document);

// The record in bytes, as the loader reports it: errWinStateCorrupt with
// the reason, or errWinStateMirrorMismatch.
base::Result<WinRunState> parseWinRunState(std::string_view bytes);

}  // namespace tamrel::winclient
