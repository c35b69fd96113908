/*
 * Checks how connection errors carry their codes and text. Windows numbers and Linux errno values
 * sit in separate categories, so equal integers cannot be confused; WinsockCode bridges them by
 * mapping selected errno values. OpError adds operation, network and addresses in front of a
 * cause, which stays reachable through the chain.
 */
#include "transport/conn/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tamrel::transport {
namespace {

TEST(Errors, WindowsNumbersAndErrnoNeverMeet) {
  // Both describe a connection reset, yet each answers only for its own category.
  base::Error win = Win32Error(kWSAECONNRESET, "wsarecv: connection reset");
  base::Error lin = ErrnoError(ECONNRESET, "read");
  EXPECT_EQ(lin.Message(), "read: connection reset by peer");
  EXPECT_EQ(win.Code(kWindowsErrorCategory), kWSAECONNRESET);
  EXPECT_FALSE(win.Code(kErrnoCategory));
  EXPECT_EQ(Errno(lin), ECONNRESET);
  EXPECT_FALSE(lin.Code(kWindowsErrorCategory));
  // Errno 77 (EBADFD) is not the Windows code 77.
  EXPECT_FALSE(ErrnoError(77).Code(kWindowsErrorCategory));
}

TEST(Errors, LinuxConditionsMapToTheirWinsockNumbers) {
  struct Case {
    int errno_value;
    std::int64_t winsock;
  } cases[] = {{EINTR, 10004},        {EAGAIN, 10035},       {ENETDOWN, 10050},  {ENETUNREACH, 10051},
               {EHOSTUNREACH, 10065}, {ENOBUFS, 10055},      {ECONNRESET, 10054}, {ECONNREFUSED, 10061},
               {ETIMEDOUT, 10060}};
  for (const Case& c : cases) EXPECT_EQ(WinsockCodeForErrno(c.errno_value), c.winsock) << c.errno_value;
  // EPIPE stands for the errno values without a counterpart: the result is empty rather than some
  // default number.
  EXPECT_FALSE(WinsockCodeForErrno(EPIPE));
}

TEST(Errors, WinsockCodeReadsTheWindowsNumberFirstThenTheMappedErrno) {
  const base::AddrPort peer(base::Addr::V4(127, 0, 0, 1), 53);
  const struct {
    const char* what;
    base::Error err;
    std::optional<std::int64_t> code;
  } cases[] = {
      {"success", base::Error(), std::nullopt},
      {"a windows number", Win32Error(kWSAENETDOWN, "network down"), kWSAENETDOWN},
      {"a windows number that is no winsock one", Win32Error(77, "seventy-seven"), 77},
      {"a mapped errno", ErrnoError(EAGAIN, "recvfrom"), kWSAEWOULDBLOCK},
      {"a mapped errno deep in the chain", OpError("read", "udp", {}, peer, ErrnoError(ENETDOWN, "recvfrom")),
       kWSAENETDOWN},
      {"an errno without a winsock twin", ErrnoError(EPIPE, "write"), std::nullopt},
      {"a winsock number as errno", ErrnoError(static_cast<int>(kWSAECONNRESET)), std::nullopt},
      {"the windows number over the errno",
       base::Join({ErrnoError(ECONNRESET, "read"), Win32Error(kWSAENOBUFS, "wsasend")}, "; "), kWSAENOBUFS},
      {"no code at all", ErrIOTimeout, std::nullopt},
  };
  // A Windows number is returned as it is, even 77, which is no Winsock code. An errno goes
  // through the mapping, so EAGAIN gives 10035, while 10054 stored as an errno gives nothing
  // because it is not a known errno. In the joined error the Windows number wins although the
  // errno comes first.
  for (const auto& c : cases) EXPECT_EQ(WinsockCode(c.err), c.code) << c.what;
}

TEST(Errors, OperationErrorsNameTheOperationAndKeepTheCause) {
  base::AddrPort local(base::Addr::V4(127, 0, 0, 1), 4000);
  base::AddrPort remote(base::Addr::V4(127, 0, 0, 1), 5000);
  base::Error both = OpError("read", "tcp", local, remote, ErrnoError(ECONNREFUSED, "read"));
  EXPECT_EQ(both.Message(), "read tcp 127.0.0.1:4000->127.0.0.1:5000: read: connection refused");
  EXPECT_EQ(Errno(both), ECONNREFUSED);
  // An empty local address drops out together with the arrow, leaving just the target.
  base::Error remote_only = OpError("dial", "tcp", {}, remote, ErrIOTimeout);
  EXPECT_EQ(remote_only.Message(), "dial tcp 127.0.0.1:5000: i/o timeout");
  EXPECT_TRUE(IsTimeout(remote_only));
  // This lets callers wrap a result without testing it first, as the deadline setters and Close of
  // the TCP classes do.
  EXPECT_FALSE(OpError("read", "udp", local, {}, base::Error())) << "success stays success";
}

}  // namespace
}  // namespace tamrel::transport
