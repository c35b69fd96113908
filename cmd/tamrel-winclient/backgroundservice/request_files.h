// The request files through which the desktop front end asks the background
// service to connect or disconnect: "connect-request.json" in the state
// directory, claimed by renaming it, checked for who wrote it and what it
// asks, and deleted once read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

inline constexpr std::string_view serviceRequestFileName = "connect-request.json";
// Beside the request path R: R + ".claimed-" + the service's owner token
// while a claimed request is read; R + ".done", the claim receipt; R +
// ".completed", the completion record of the last disconnect; R +
// ".claimed", a leftover of older versions, deleted at start.
inline constexpr std::string_view serviceClaimedInfix = ".claimed-";
inline constexpr std::string_view serviceReceiptSuffix = ".done";
inline constexpr std::string_view serviceCompletionSuffix = ".completed";
inline constexpr std::string_view serviceStaleClaimSuffix = ".claimed";

inline constexpr std::size_t maxServiceRequestBytes = 65536;
// A request is taken from 5 s before its creation time (clocks drift)
// until 120 s after, both ends included.
inline constexpr std::chrono::seconds serviceRequestMaxAge{120};
inline constexpr std::chrono::seconds serviceRequestMaxLead{5};

inline constexpr std::string_view serviceActionConnect = "connect";
inline constexpr std::string_view serviceActionDisconnect = "disconnect";

extern const base::Error errInvalidServiceRequest;  // "invalid service request"
extern const base::Error errExpiredServiceRequest;  // "expired service request"

struct serviceRequestFile {
  std::string RequestID{};
  base::WallTime CreatedAt{};  // the zero time when the file had none
  std::string Action{};
  std::string APIBase{};
  std::string SessionTok{};
  // Not in the file: the SID text of the claimed file's owner.
  std::string owner{};
};

// 36 characters, "-" at positions 9, 14, 19 and 24 (from 1), no upper-case
// letter, and the rest hexadecimal for exactly 16 bytes.
bool validServiceRequestID(std::string_view text);

// The request in bytes: a JSON object, keys matched without regard to
// letter case, unknown keys ignored, "created_at" an RFC 3339 time. A value
// of the wrong type or a time that does not parse fails.
base::Result<serviceRequestFile> parseServiceRequest(std::string_view bytes);

// errInvalidServiceRequest for a bad ID, an action other than "connect" or
// "disconnect", or a disconnect that carries a session token or an API
// base; then errExpiredServiceRequest unless now - CreatedAt lies within
// [-serviceRequestMaxLead, serviceRequestMaxAge].
base::Error checkServiceRequest(const serviceRequestFile& request, base::WallTime now);

// Renames requestPath to claimedPath, replacing a copy that a failed
// deletion left there (nothing to rename, or a failed rename:
// errNoServiceRequest), opens the claimed file through the trust checks of
// the IPC files without public read, takes its owner as the requester,
// reads at most maxServiceRequestBytes (a longer file is invalid) and parses
// it. The claimed file is deleted however this ends; a failed deletion is
// joined to the result and drops the request.
base::Result<serviceRequestFile> claimServiceRequest(const std::string& requestPath, const std::string& claimedPath);

// "no service request": nothing was claimed this round.
extern const base::Error errNoServiceRequest;

}  // namespace tamrel::winclient
