// Error values of the connection layer. Their texts keep the words that the
// client's error classification looks for ("i/o timeout", "use of closed
// network connection", "connection reset by peer", "connection refused",
// "EOF"), and system failures carry their errno so callers can match the
// condition rather than the words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/netip.h"

namespace tamrel::transport {

// "i/o timeout": a read, write, accept or dial deadline passed.
extern const base::Error ErrIOTimeout;
// "use of closed network connection": the connection (or listener) was closed.
extern const base::Error ErrClosed;
// "EOF": the peer ended the stream cleanly.
extern const base::Error ErrEOF;
// "unexpected EOF": the stream ended in the middle of a unit the reader needed
// whole (given by layers above, and by ReadFull).
extern const base::Error ErrUnexpectedEOF;
// "no such host": the resolver knows no address for the name.
extern const base::Error ErrNoSuchHost;

// Linux errno values. Errors of this category are never compared with the
// Windows numbers below.
extern const base::ErrorCategory kErrnoCategory;  // "errno"
using base::kWindowsErrorCategory;

// The Winsock numbers that other components name.
inline constexpr std::int64_t kWSAEINTR = 10004;
inline constexpr std::int64_t kWSAEWOULDBLOCK = 10035;
inline constexpr std::int64_t kWSAENETDOWN = 10050;
inline constexpr std::int64_t kWSAENETUNREACH = 10051;
inline constexpr std::int64_t kWSAECONNRESET = 10054;
inline constexpr std::int64_t kWSAENOBUFS = 10055;
inline constexpr std::int64_t kWSAETIMEDOUT = 10060;
inline constexpr std::int64_t kWSAECONNREFUSED = 10061;
inline constexpr std::int64_t kWSAEHOSTUNREACH = 10065;

// An errno failure whose text is the system's lower-case wording
// ("connection refused"), prefixed by "syscall: " when syscall is not empty.
base::Error ErrnoError(int errno_value, std::string_view syscall = {});
// A Windows system error code with its text.
base::Error Win32Error(std::int64_t code, std::string text);

// The errno inside err, if any.
std::optional<int> Errno(const base::Error& err);
// The Winsock number of the same condition as a Linux errno (ECONNRESET →
// 10054, EAGAIN → 10035, …), for the conditions listed above; none for the
// others.
std::optional<std::int64_t> WinsockCodeForErrno(int errno_value);
// The Windows code inside err as the Windows build would see it: the Windows
// number when the chain carries one, else the Winsock number of its errno,
// else none. Classifiers test this against one list of Windows numbers.
std::optional<std::int64_t> WinsockCode(const base::Error& err);

// Whether err says a deadline passed (ErrIOTimeout somewhere in the chain).
bool IsTimeout(const base::Error& err);

// The failure of one operation on one connection, worded as
// "op net local->remote: cause" (either address may be missing), keeping
// cause testable: "read udp 127.0.0.1:4000: i/o timeout",
// "dial tcp 127.0.0.1:1: connect: connection refused".
base::Error OpError(std::string_view op, std::string_view net, const base::AddrPort& local,
                    const base::AddrPort& remote, base::Error cause);
// Same, with the remote given as text (a dial address not yet resolved).
base::Error OpErrorText(std::string_view op, std::string_view net, std::string_view address, base::Error cause);

}  // namespace tamrel::transport
