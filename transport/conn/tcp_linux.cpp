/*
 * Opens, accepts and drives TCP sockets on Linux through non-blocking descriptors. Dialling,
 * listening and accepting yield a raw descriptor that is wrapped in a NetFd, held by one TCPConn
 * or TCPListener. Reads, writes and accepts run inside NetFd::Run for one direction and loop
 * alike: Check for a close or a passed deadline, make the system call, Wait on EAGAIN, start over.
 * Addresses are read once at construction and name the connection in errors. A connect in progress
 * has no NetFd yet, so it polls the bare descriptor together with the context.
 */
#include "transport/conn/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <vector>

#include "transport/conn/errors.h"
#include "transport/conn/netfd_linux.h"
#include "transport/conn/sockaddr.h"

namespace tamrel::transport {

namespace {

constexpr std::string_view kNet = "tcp";
// Each of several addresses gets an equal share of the time left, but never
// less than this, so one slow address cannot starve the next completely.
constexpr auto kMinDialAttempt = std::chrono::seconds(2);

}  // namespace

// The addresses are stored here because errors built after Close still have to name both ends,
// when the descriptor can no longer be asked.
TCPConn::TCPConn(std::unique_ptr<NetFd> fd) : fd_(std::move(fd)) {
  local_ = LocalAddrOf(fd_->fd());
  remote_ = PeerAddrOf(fd_->fd());
}

TCPConn::~TCPConn() { base::IgnoreError(fd_->Close(), "a destructor has no one to report to"); }

// A failure comes back without operation or address; DialOne and Accept add their own "dial" or
// "accept" around it.
base::Result<std::unique_ptr<TCPConn>> TCPConn::FromFd(int fd) {
  auto net_fd = NetFd::Make(fd);
  if (!net_fd) return base::Fail(net_fd.error());
  return std::unique_ptr<TCPConn>(new TCPConn(std::move(*net_fd)));
}

base::Error TCPConn::OpFailure(std::string_view op, base::Error cause) const {
  return OpError(op, kNet, local_, remote_, std::move(cause));
}

base::Result<std::size_t> TCPConn::Read(MutableBytes buffer) {
  // A zero-length recv returns 0, which the code below would report as the end of the stream.
  if (buffer.empty()) return std::size_t{0};
  return fd_->Run(NetFd::kRead, [&]() -> base::Result<std::size_t> {
    for (;;) {
      // Wait returns nothing, so a wake-up by a deadline or a close is recognised here on the next
      // round, before another recv.
      if (auto err = fd_->Check(NetFd::kRead)) return base::Fail(OpFailure("read", err));
      ssize_t n = ::recv(fd_->fd(), buffer.data(), buffer.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        // A 0 from recv normally means the peer finished sending. While this side is closing it
        // must read as ErrClosed, or a local close would pass for a clean end of stream.
        if (fd_->Closing()) return base::Fail(OpFailure("read", ErrClosed));
        return base::Fail(ErrEOF);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        fd_->Wait(NetFd::kRead, POLLIN);
        continue;
      }
      return base::Fail(OpFailure("read", fd_->Closing() ? ErrClosed : ErrnoError(errno, "read")));
    }
  });
}

base::Result<std::size_t> TCPConn::Write(ConstBytes data) {
  ConstBytes one[] = {data};
  return WriteVectored(one);
}

base::Result<std::size_t> TCPConn::WriteVectored(std::span<const ConstBytes> buffers) {
  std::vector<iovec> iov;
  iov.reserve(buffers.size());
  std::size_t total = 0;
  for (ConstBytes buffer : buffers) {
    // Empty buffers are left out so that a call with nothing to send returns 0 below without
    // touching the socket.
    if (buffer.empty()) continue;
    iov.push_back(iovec{const_cast<std::uint8_t*>(buffer.data()), buffer.size()});
    total += buffer.size();
  }
  if (iov.empty()) return std::size_t{0};
  // Only names the call in error text; the data goes out through sendmsg either way, as that
  // accepts MSG_NOSIGNAL.
  const char* syscall = iov.size() == 1 ? "write" : "writev";
  const char* op = "write";
  return fd_->Run(NetFd::kWrite, [&]() -> base::Result<std::size_t> {
    std::size_t next = 0;
    while (next < iov.size()) {
      if (auto err = fd_->Check(NetFd::kWrite)) return base::Fail(OpFailure(op, err));
      msghdr msg{};
      msg.msg_iov = &iov[next];
      // The kernel refuses more than IOV_MAX entries in one call, so a longer list goes out over
      // several rounds of the loop.
      msg.msg_iovlen = std::min<std::size_t>(iov.size() - next, IOV_MAX);
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the process, instead of returning EPIPE.
      ssize_t n = ::sendmsg(fd_->fd(), &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          fd_->Wait(NetFd::kWrite, POLLOUT);
          continue;
        }
        return base::Fail(OpFailure(op, fd_->Closing() ? ErrClosed : ErrnoError(errno, syscall)));
      }
      // The kernel may take only part of the data. With buffers of 100 and 50 bytes and n = 120,
      // the first is skipped, left becomes 20, and the second is trimmed to its last 30 bytes for
      // the next round.
      auto left = static_cast<std::size_t>(n);
      while (next < iov.size() && left >= iov[next].iov_len) left -= iov[next++].iov_len;
      if (left > 0) {
        iov[next].iov_base = static_cast<std::uint8_t*>(iov[next].iov_base) + left;
        iov[next].iov_len -= left;
      }
    }
    return total;
  });
}

base::Error TCPConn::SetReadDeadline(base::SteadyTime deadline) {
  return OpFailure("set", fd_->SetDeadline(NetFd::kRead, deadline));
}

base::Error TCPConn::SetWriteDeadline(base::SteadyTime deadline) {
  return OpFailure("set", fd_->SetDeadline(NetFd::kWrite, deadline));
}

base::Error TCPConn::Close() { return OpFailure("close", fd_->Close()); }

base::AddrPort TCPConn::LocalAddr() const { return local_; }
base::AddrPort TCPConn::RemoteAddr() const { return remote_; }

// Ends only the sending side: the peer reads end of stream once it has the data already queued,
// while Read here keeps working.
base::Error TCPConn::CloseWrite() {
  auto done = fd_->Run(NetFd::kWrite, [&]() -> base::Result<void> {
    if (::shutdown(fd_->fd(), SHUT_WR) != 0) return base::Fail(ErrnoError(errno, "shutdown"));
    return {};
  });
  return done ? base::Error() : OpFailure("close", done.error());
}

base::Error TCPConn::Abort() {
  auto set = fd_->Run(NetFd::kWrite, [&]() -> base::Result<void> {
    // Linger switched on with a time of zero makes the following close drop unsent data and reset
    // the connection instead of ending it in the normal order, so it must be set before Close.
    linger reset{1, 0};
    if (::setsockopt(fd_->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
      return base::Fail(ErrnoError(errno, "setsockopt"));
    }
    return {};
  });
  if (!set) return OpFailure("close", set.error());
  return Close();
}

int TCPConn::Fd() const { return fd_->fd(); }

namespace {

// A dial whose context is over fails as a dial does: past the deadline it
// timed out, cancelled it reports the cancellation.
base::Error ContextFailure(const base::Context& ctx) {
  base::Error err = ctx.Err();
  return base::Is(err, base::ErrDeadlineExceeded) ? ErrIOTimeout : err;
}

// Waits for a non-blocking connect until it completes, the attempt's
// deadline passes or ctx ends; the socket is still ours alone here.
base::Error AwaitConnect(int fd, const base::Context& ctx, base::SteadyTime deadline) {
  for (;;) {
    if (base::Error err = ContextFailure(ctx)) return err;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) return ErrIOTimeout;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fds[2] = {{fd, POLLOUT, 0}, {ctx.Fd(), POLLIN, 0}};
    // The context's descriptor is polled only if it has one. When just that one fires, or the wait
    // times out or is interrupted, the loop returns to the checks at its top, which pick the error
    // or compute the time left afresh.
    int ready = ::ppoll(fds, ctx.Fd() >= 0 ? 2 : 1, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return ErrnoError(errno, "poll");
    if (ready > 0 && fds[0].revents) {
      // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR tells
      // the two apart.
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return ErrnoError(errno, "getsockopt");
      if (so_error != 0) return ErrnoError(so_error, "connect");
      return {};
    }
  }
}

base::Result<std::unique_ptr<TCPConn>> DialOne(const base::Context& ctx, const base::AddrPort& target,
                                               base::SteadyTime deadline) {
  auto fail = [&](base::Error cause) { return base::Fail(OpError("dial", kNet, {}, target, std::move(cause))); };
  // Nothing goes out for a dial that is over before it began.
  if (base::Error err = ContextFailure(ctx)) return fail(err);
  int family = target.Address().Is4() ? AF_INET : AF_INET6;
  auto sa = ToSockAddr(target, family);
  if (!sa) return fail(ErrnoError(EAFNOSUPPORT, "connect"));
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail(ErrnoError(errno, "socket"));
  base::Error err;
  if (::connect(fd, sa->get(), sa->len) != 0) {
    // After EINTR the kernel carries on with the connect in the background, just as after
    // EINPROGRESS, so both are waited for rather than calling connect again.
    if (errno == EINPROGRESS || errno == EINTR) {
      err = AwaitConnect(fd, ctx, deadline);
    } else {
      err = ErrnoError(errno, "connect");
    }
  }
  if (err) {
    ::close(fd);
    return fail(err);
  }
  // Turns off the delay that gathers small writes into larger segments. The result is ignored: a
  // connection without the option still works.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto conn = TCPConn::FromFd(fd);
  if (!conn) return fail(conn.error());
  return conn;
}

}  // namespace

// Tries the addresses one after another in the order given and returns the first connection made.
// If none succeeds, the error of the first attempt is reported, not the last.
base::Result<std::unique_ptr<TCPConn>> DialTCPContext(const base::Context& ctx, std::string_view address,
                                                      const LookupFunc& lookup) {
  auto fail = [](base::Error cause) { return base::Fail(OpErrorText("dial", kNet, {}, std::move(cause))); };
  auto split = SplitHostPort(address);
  if (!split) return fail(split.error());
  const auto& [host, port_text] = *split;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit without an error, so "80x" is caught only by comparing
  // end. Service names such as "http" are refused too, while port 0 passes.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return fail(base::Errorf("lookup {}/{}: unknown port", kNet, port_text));
  }
  std::vector<base::Addr> addrs;
  if (auto literal = base::ParseAddr(host)) {
    addrs.push_back(*literal);
  } else {
    auto found = LookupIPContext(ctx, host, lookup);
    if (!found) return fail(found.error());
    addrs = std::move(*found);
  }
  base::Error first;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    base::SteadyTime deadline = base::SteadyTime::max();
    if (auto overall = ctx.Deadline()) {
      // The share is worked out again for each address, so time an early failure leaves over goes
      // to the rest. With 9 s left and three addresses the first gets 3 s; if it is refused at
      // once, the second gets about 4.5 s. With 3 s left for three, the 1 s share is raised to 2
      // s, and min keeps it within the overall deadline.
      auto share = (*overall - std::chrono::steady_clock::now()) / static_cast<int>(addrs.size() - i);
      deadline = std::min(*overall, std::chrono::steady_clock::now() + std::max<decltype(share)>(share, kMinDialAttempt));
    }
    auto conn = DialOne(ctx, base::AddrPort(addrs[i], static_cast<std::uint16_t>(port)), deadline);
    if (conn) return conn;
    if (!first) first = conn.error();
    // Once the context is over, the remaining addresses would fail in DialOne before sending
    // anything.
    if (ctx.Done()) break;
  }
  return base::Fail(first);
}

base::Result<std::unique_ptr<TCPConn>> DialTCPWithOptions(std::string_view address,
                                                          std::chrono::nanoseconds timeout) {
  // A zero or negative timeout means no limit, not one that has already run out.
  if (timeout <= std::chrono::nanoseconds::zero()) return DialTCPContext(base::Context::Background(), address);
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), timeout);
  auto conn = DialTCPContext(ctx, address);
  cancel();
  return conn;
}

// addr_ is read through the member because the parameter has been moved from by then; this relies
// on fd_ being declared before addr_. With a requested port of 0 it holds the port the kernel
// chose.
TCPListener::TCPListener(std::unique_ptr<NetFd> fd) : fd_(std::move(fd)), addr_(LocalAddrOf(fd_->fd())) {}

TCPListener::~TCPListener() { base::IgnoreError(fd_->Close(), "a destructor has no one to report to"); }

base::Result<std::unique_ptr<TCPConn>> TCPListener::Accept() {
  auto fail = [&](base::Error cause) { return base::Fail(OpError("accept", kNet, addr_, {}, std::move(cause))); };
  auto accepted = fd_->Run(NetFd::kRead, [&]() -> base::Result<int> {
    for (;;) {
      if (auto err = fd_->Check(NetFd::kRead)) return base::Fail(err);
      // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
      // flags are given again.
      int fd = ::accept4(fd_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return fd;
      // ECONNABORTED means a client gave up while still queued; that concerns one connection, not
      // the listener, so the next is tried.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        fd_->Wait(NetFd::kRead, POLLIN);
        continue;
      }
      return base::Fail(fd_->Closing() ? ErrClosed : ErrnoError(errno, "accept"));
    }
  });
  if (!accepted) return fail(accepted.error());
  int one = 1;
  ::setsockopt(*accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto conn = TCPConn::FromFd(*accepted);
  if (!conn) return fail(conn.error());
  return conn;
}

base::Error TCPListener::SetDeadline(base::SteadyTime deadline) {
  return OpError("set", kNet, addr_, {}, fd_->SetDeadline(NetFd::kRead, deadline));
}

base::Error TCPListener::Close() { return OpError("close", kNet, addr_, {}, fd_->Close()); }

base::AddrPort TCPListener::Addr() const { return addr_; }

base::Result<std::unique_ptr<TCPListener>> ListenTCP(const base::AddrPort& local, int backlog) {
  auto fail = [&](base::Error cause) { return base::Fail(OpError("listen", kNet, local, {}, std::move(cause))); };
  int family = local.Address().Is4() ? AF_INET : AF_INET6;
  auto sa = ToSockAddr(local, family);
  if (!sa) return fail(ErrnoError(EAFNOSUPPORT, "bind"));
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail(ErrnoError(errno, "socket"));
  // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // listen runs only if bind succeeded, and failed names whichever call set errno.
  const char* failed = ::bind(fd, sa->get(), sa->len) != 0 ? "bind" : ::listen(fd, backlog) != 0 ? "listen" : nullptr;
  if (failed) {
    // The error is built before close, which may overwrite errno.
    base::Error err = ErrnoError(errno, failed);
    ::close(fd);
    return fail(err);
  }
  auto net_fd = NetFd::Make(fd);
  if (!net_fd) return fail(net_fd.error());
  return std::unique_ptr<TCPListener>(new TCPListener(std::move(*net_fd)));
}

// Fills the whole buffer or fails. An end of stream before the first byte stays ErrEOF, so a
// caller can tell a finished stream from a cut one: 5 bytes of an expected 8 and then the end give
// ErrUnexpectedEOF. An empty buffer succeeds without reading.
base::Error ReadFull(StreamConn& conn, MutableBytes buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = conn.Read(buffer.subspan(got));
    if (!n) {
      if (base::Is(n.error(), ErrEOF) && got > 0) return ErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return {};
}

}  // namespace tamrel::transport
