// Turning "host:port" texts into addresses. The system resolver cannot be
// cancelled, so a lookup runs on a worker thread and the caller stops waiting
// at its context's deadline; the abandoned worker finishes on its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/netip.h"

namespace tamrel::transport {

// "invalid UDP port" and "no valid resolved UDP peer".
extern const base::Error ErrInvalidUDPPort;
extern const base::Error ErrNoValidUDPPeer;

// Splits "host:port", "[v6]:port" (brackets removed) by the usual rules. The
// failures read "address X: missing port in address", "address X: too many
// colons in address", "address X: missing ']' in address",
// "address X: unexpected '[' in address", "address X: unexpected ']' in address".
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
// "host:port", with brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Looks a host name up for both address families; gives the addresses in the
// resolver's order, or fails ("lookup NAME: no such host", wrapping
// ErrNoSuchHost, or the resolver's own wording). Blocking, not cancellable.
using LookupFunc = std::function<base::Result<std::vector<base::Addr>>(const std::string& host)>;

// The system resolver (getaddrinfo, both families).
base::Result<std::vector<base::Addr>> SystemLookupIP(const std::string& host);

// Runs lookup(host) on a worker and waits for it or for ctx: when ctx ends
// first, gives "lookup HOST: " followed by ctx's error (testable as
// base::ErrCanceled / base::ErrDeadlineExceeded) and leaves the worker to end
// by itself; its result is dropped.
base::Result<std::vector<base::Addr>> LookupIPContext(const base::Context& ctx, const std::string& host,
                                                      const LookupFunc& lookup = SystemLookupIP);

// One UDP peer for "host:port": an IP literal without lookup, else the first
// address the lookup gives. Port 1-65535 or ErrInvalidUDPPort; an empty
// answer gives ErrNoValidUDPPeer; a context already done gives its error.
base::Result<base::AddrPort> ResolveUDPAddrWithContext(const base::Context& ctx, std::string_view address,
                                                       const LookupFunc& lookup = SystemLookupIP);

}  // namespace tamrel::transport
