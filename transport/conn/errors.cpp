#include "transport/conn/errors.h"

#include <cerrno>
#include <cstring>

namespace tamrel::transport {

const base::Error ErrIOTimeout = base::NewError("i/o timeout");
const base::Error ErrClosed = base::NewError("use of closed network connection");
const base::Error ErrEOF = base::NewError("EOF");
const base::Error ErrUnexpectedEOF = base::NewError("unexpected EOF");
const base::Error ErrNoSuchHost = base::NewError("no such host");

const base::ErrorCategory kErrnoCategory{"errno"};

namespace {

// The system's description in the lower-case form used in error chains
// ("Connection refused" → "connection refused").
std::string ErrnoText(int errno_value) {
  const char* desc = ::strerrordesc_np(errno_value);
  std::string text = desc ? desc : "errno " + std::to_string(errno_value);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

base::Error ErrnoError(int errno_value, std::string_view syscall) {
  std::string text = ErrnoText(errno_value);
  if (!syscall.empty()) text = fmt::format("{}: {}", syscall, text);
  return base::CodeError(kErrnoCategory, errno_value, std::move(text));
}

base::Error Win32Error(std::int64_t code, std::string text) {
  return base::CodeError(kWindowsErrorCategory, code, std::move(text));
}

std::optional<int> Errno(const base::Error& err) {
  auto code = err.Code(kErrnoCategory);
  if (!code) return std::nullopt;
  return static_cast<int>(*code);
}

std::optional<std::int64_t> WinsockCodeForErrno(int errno_value) {
  switch (errno_value) {
    case EINTR: return kWSAEINTR;
    case EAGAIN: return kWSAEWOULDBLOCK;
    case ENETDOWN: return kWSAENETDOWN;
    case ENETUNREACH: return kWSAENETUNREACH;
    case ECONNRESET: return kWSAECONNRESET;
    case ENOBUFS: return kWSAENOBUFS;
    case ETIMEDOUT: return kWSAETIMEDOUT;
    case ECONNREFUSED: return kWSAECONNREFUSED;
    case EHOSTUNREACH: return kWSAEHOSTUNREACH;
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> WinsockCode(const base::Error& err) {
  if (auto code = err.Code(kWindowsErrorCategory)) return code;
  if (auto errno_value = Errno(err)) return WinsockCodeForErrno(*errno_value);
  return std::nullopt;
}

bool IsTimeout(const base::Error& err) { return base::Is(err, ErrIOTimeout); }

namespace {

base::Error OpErrorWith(std::string_view op, std::string_view net, const base::AddrPort& local,
                        std::string_view remote, base::Error cause) {
  if (!cause) return cause;
  std::string text(op);
  if (!net.empty()) fmt::format_to(std::back_inserter(text), " {}", net);
  if (local.IsValid()) fmt::format_to(std::back_inserter(text), " {}", local.String());
  if (!remote.empty()) fmt::format_to(std::back_inserter(text), "{}{}", local.IsValid() ? "->" : " ", remote);
  fmt::format_to(std::back_inserter(text), ": {}", cause.Message());
  return base::WrapText(std::move(text), std::move(cause));
}

}  // namespace

base::Error OpError(std::string_view op, std::string_view net, const base::AddrPort& local,
                    const base::AddrPort& remote, base::Error cause) {
  return OpErrorWith(op, net, local, remote.IsValid() ? remote.String() : std::string(), std::move(cause));
}

base::Error OpErrorText(std::string_view op, std::string_view net, std::string_view address, base::Error cause) {
  return OpErrorWith(op, net, base::AddrPort(), address, std::move(cause));
}

}  // namespace tamrel::transport
