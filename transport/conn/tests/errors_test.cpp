#include "transport/conn/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tamrel::transport {
namespace {

TEST(Errors, WindowsNumbersAndErrnoNeverMeet) {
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
  } cases[] = {{EINTR, 10004},       {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {ENOBUFS, 10055},
               {ECONNRESET, 10054}, {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}};
  for (const Case& c : cases) EXPECT_EQ(WinsockCodeForErrno(c.errno_value), c.winsock) << c.errno_value;
  EXPECT_FALSE(WinsockCodeForErrno(EPIPE));
}

TEST(Errors, OperationErrorsNameTheOperationAndKeepTheCause) {
  base::AddrPort local(base::Addr::V4(127, 0, 0, 1), 4000);
  base::AddrPort remote(base::Addr::V4(127, 0, 0, 1), 5000);
  base::Error both = OpError("read", "tcp", local, remote, ErrnoError(ECONNREFUSED, "read"));
  EXPECT_EQ(both.Message(), "read tcp 127.0.0.1:4000->127.0.0.1:5000: read: connection refused");
  EXPECT_EQ(Errno(both), ECONNREFUSED);
  base::Error remote_only = OpError("dial", "tcp", {}, remote, ErrIOTimeout);
  EXPECT_EQ(remote_only.Message(), "dial tcp 127.0.0.1:5000: i/o timeout");
  EXPECT_TRUE(IsTimeout(remote_only));
  EXPECT_FALSE(OpError("read", "udp", local, {}, base::Error())) << "success stays success";
}

}  // namespace
}  // namespace tamrel::transport
