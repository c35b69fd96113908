/*
 * Wraps a non-blocking Linux UDP socket so that callers see blocking reads and writes with
 * deadlines, plus batched forms of both. The listen and dial functions open the socket, hand its
 * descriptor to a NetFd and build the connection on top. Reads and writes then run inside fd_->Run
 * on their own side, try the system call first and wait for readiness when the kernel has nothing
 * to give or no room. Draining does not wait; it takes what is queued into pooled buffers, which
 * the caller returns for reuse. An error met while draining is kept in deferredReadErrno_ and
 * delivered once, by the next ordinary read.
 */
#include "transport/conn/udp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "transport/conn/errors.h"
#include "transport/conn/netfd_linux.h"
#include "transport/conn/sockaddr.h"

namespace tamrel::transport {

namespace {

constexpr std::string_view kNet = "udp";

// A drained datagram lands in a pooled buffer of this size and, past its
// end, in its slot's overflow area, from where a longer one is copied on.
// Most frames fit, and handing a buffer back clears no more than this.
constexpr std::size_t kPooledDatagram = 2048;
constexpr std::size_t kMaxDatagram = 65535;
// 65535 - 2048 = 63487 bytes, so a pooled buffer and its overflow area together hold the longest
// datagram and nothing is cut off.
constexpr std::size_t kOverflow = kMaxDatagram - kPooledDatagram;

// Opens a non-blocking socket and binds it. Until NetFd::Make is called the raw descriptor belongs
// to this function, so the failure paths after socket() close it themselves.
base::Result<std::unique_ptr<NetFd>> OpenBound(const base::AddrPort& local, int family, bool dual_stack) {
  auto sa = ToSockAddr(local, family);
  if (!sa) return base::Fail(ErrnoError(EAFNOSUPPORT, "bind"));
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return base::Fail(ErrnoError(errno, "socket"));
  if (family == AF_INET6) {
    // Set explicitly because the system default can be configured either way, and before bind
    // because Linux refuses the change on a bound socket.
    int v6only = dual_stack ? 0 : 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      // The error is built before close, which may overwrite errno.
      base::Error err = ErrnoError(errno, "setsockopt");
      ::close(fd);
      return base::Fail(err);
    }
  }
  if (::bind(fd, sa->get(), sa->len) != 0) {
    base::Error err = ErrnoError(errno, "bind");
    ::close(fd);
    return base::Fail(err);
  }
  return NetFd::Make(fd);
}

}  // namespace

// A slot's buffer is empty while it is on loan.
struct UDPConn::DrainSlots {
  std::array<base::Bytes, udpDrainMax> buffers;
  std::array<mmsghdr, udpDrainMax> headers{};
  std::array<std::array<iovec, 2>, udpDrainMax> parts{};
  // Left uninitialised on purpose: it is udpDrainMax times 63487 bytes, and only bytes the kernel
  // has written are read back.
  std::unique_ptr<std::uint8_t[]> overflow = std::make_unique_for_overwrite<std::uint8_t[]>(udpDrainMax * kOverflow);
};

// local_ is read back from the socket, so a bind to port 0 shows the port the kernel chose.
// family_ is the address family that peers are converted to when sending: AF_INET6 for a
// dual-stack socket, otherwise set in the body once local_ is known.
UDPConn::UDPConn(std::unique_ptr<NetFd> fd, bool dual_stack, base::AddrPort remote)
    : fd_(std::move(fd)),
      family_(dual_stack ? AF_INET6 : 0),
      local_(LocalAddrOf(fd_->fd())),
      remote_(std::move(remote)) {
  if (!dual_stack) family_ = local_.Address().Is4() ? AF_INET : AF_INET6;
}

UDPConn::~UDPConn() { base::IgnoreError(fd_->Close(), "a destructor has no one to report to"); }

// Blocks until one datagram arrives, the deadline or close check fails, or the socket reports an
// error. A datagram longer than the buffer is cut to fit by the kernel, and the count returned is
// that of the bytes kept.
base::Result<PacketRead> UDPConn::ReadFrom(MutableBytes buffer) {
  auto fail = [&](base::Error cause) { return base::Fail(OpError("read", kNet, local_, remote_, std::move(cause))); };
  return fd_->Run(NetFd::kRead, [&]() -> base::Result<PacketRead> {
    for (;;) {
      if (auto err = fd_->Check(NetFd::kRead)) return fail(err);
      // Hands over the error a drain ran into and clears it in the same step, so it is reported
      // once and the following read goes to the socket again.
      if (deferredReadErrno_ != 0) return fail(ErrnoError(std::exchange(deferredReadErrno_, 0), "recvfrom"));
      SockAddr from;
      from.len = sizeof from.storage;
      ssize_t n = ::recvfrom(fd_->fd(), buffer.data(), buffer.size(), 0, from.get(), &from.len);
      if (n >= 0) {
        // Zero bytes is a valid empty datagram, except while closing, where it is taken as the end
        // of the socket.
        if (n == 0 && fd_->Closing()) return fail(ErrClosed);
        return PacketRead{static_cast<std::size_t>(n), FromSockAddr(from.get(), from.len)};
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        fd_->Wait(NetFd::kRead, POLLIN);
        continue;
      }
      return fail(fd_->Closing() ? ErrClosed : ErrnoError(errno, "recvfrom"));
    }
  });
}

// Collects up to max datagrams that are already queued, without their senders. An empty result can
// mean an empty queue, a closing socket or an error waiting for the next read.
std::vector<base::Bytes> UDPConn::DrainFrames(std::size_t max) {
  max = std::min(max, udpDrainMax);
  std::vector<base::Bytes> frames;
  if (max == 0) return frames;
  auto drained = fd_->Run(NetFd::kRead, [&]() -> base::Result<void> {
    // A pending error belongs to the next read, and what came after it too.
    if (deferredReadErrno_ != 0 || fd_->Closing()) return {};
    // Allocated on the first drain, so a connection that never drains does not pay for the
    // overflow memory.
    if (!drainSlots_) drainSlots_ = std::make_unique<DrainSlots>();
    DrainSlots& slots = *drainSlots_;
    FillSlots(slots, max);
    int n;
    do {
      n = ::recvmmsg(fd_->fd(), slots.headers.data(), static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // An empty queue is no error, and a closing socket reports itself on the next read. Anything
      // else would be lost here, since this call returns only frames.
      if (errno != EAGAIN && errno != EWOULDBLOCK && !fd_->Closing()) deferredReadErrno_ = errno;
      return {};
    }
    frames.reserve(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      base::Bytes& frame = slots.buffers[i];
      const std::size_t len = slots.headers[i].msg_len;
      // Sets the frame to its real length while keeping the bytes already in the buffer. A
      // 3000-byte datagram grows it from 2048 to 3000, and the 952 bytes past the buffer's end are
      // then copied from the slot's overflow area.
      frame.resize(len);
      if (len > kPooledDatagram) {
        std::memcpy(frame.data() + kPooledDatagram, slots.overflow.get() + i * kOverflow, len - kPooledDatagram);
      }
      frames.push_back(std::move(frame));
      // Leaves the slot definitely empty after the move, which is how FillSlots knows that it
      // needs a new buffer.
      frame = base::Bytes();
    }
    return {};
  });
  base::IgnoreError(drained, "a closed socket has nothing to drain; its next read says so");
  return frames;
}

// Readies the first count slots for recvmmsg. The lock covers the pool, which RecycleFrames also
// changes.
void UDPConn::FillSlots(DrainSlots& slots, std::size_t count) {
  std::lock_guard lock(poolMu_);
  for (std::size_t i = 0; i < count; ++i) {
    base::Bytes& buffer = slots.buffers[i];
    // A slot that received nothing last time still has its full-size buffer and keeps it. Others
    // take one from the pool, where each is already 2048 bytes long, or allocate.
    if (buffer.empty()) {
      if (pool_.empty()) {
        buffer.resize(kPooledDatagram);
      } else {
        buffer = std::move(pool_.back());
        pool_.pop_back();
      }
    }
    slots.parts[i] = {iovec{buffer.data(), kPooledDatagram}, iovec{slots.overflow.get() + i * kOverflow, kOverflow}};
    // recvmmsg writes results into the header, so each one starts afresh.
    slots.headers[i] = mmsghdr{};
    slots.headers[i].msg_hdr.msg_iov = slots.parts[i].data();
    slots.headers[i].msg_hdr.msg_iovlen = slots.parts[i].size();
  }
}

// Takes frames back for later drains and leaves the vector empty. The pool holds at most
// udpDrainMax buffers; frames beyond that are freed by the clear.
void UDPConn::RecycleFrames(std::vector<base::Bytes>& frames) {
  std::lock_guard lock(poolMu_);
  for (base::Bytes& frame : frames) {
    if (pool_.size() == udpDrainMax) break;
    // Restores the length FillSlots counts on: a 100-byte frame is extended by 1948 zero bytes, a
    // longer one is shortened.
    frame.resize(kPooledDatagram);
    pool_.push_back(std::move(frame));
  }
  frames.clear();
}

// Waits for the first datagram only, then returns whatever else is queued, up to udpBatchMax.
// Entries past the returned count are left untouched.
base::Result<std::size_t> UDPConn::ReadBatchFrom(std::span<BatchedDatagram> datagrams) {
  auto fail = [&](base::Error cause) { return base::Fail(OpError("read", kNet, local_, remote_, std::move(cause))); };
  const std::size_t max = std::min(datagrams.size(), udpBatchMax);
  if (max == 0) return 0;
  std::array<mmsghdr, udpBatchMax> headers{};
  std::array<iovec, udpBatchMax> parts{};
  std::array<SockAddr, udpBatchMax> senders;
  for (std::size_t i = 0; i < max; ++i) {
    parts[i] = iovec{datagrams[i].buffer.data(), datagrams[i].buffer.size()};
    headers[i].msg_hdr.msg_iov = &parts[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = senders[i].get();
    headers[i].msg_hdr.msg_namelen = sizeof senders[i].storage;
  }
  return fd_->Run(NetFd::kRead, [&]() -> base::Result<std::size_t> {
    for (;;) {
      if (auto err = fd_->Check(NetFd::kRead)) return fail(err);
      if (deferredReadErrno_ != 0) return fail(ErrnoError(std::exchange(deferredReadErrno_, 0), "recvmmsg"));
      int n = ::recvmmsg(fd_->fd(), headers.data(), static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
      if (n > 0) {
        if (headers[0].msg_len == 0 && fd_->Closing()) return fail(ErrClosed);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
          datagrams[i].n = headers[i].msg_len;
          datagrams[i].from = FromSockAddr(senders[i].get(), headers[i].msg_hdr.msg_namelen);
        }
        return static_cast<std::size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      // n == 0 is tested first because errno is meaningful only after a failed call.
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        fd_->Wait(NetFd::kRead, POLLIN);
        continue;
      }
      return fail(fd_->Closing() ? ErrClosed : ErrnoError(errno, "recvmmsg"));
    }
  });
}

base::Result<std::size_t> UDPConn::WriteTo(ConstBytes packet, const base::AddrPort& peer) {
  // A dialled connection sends to its recorded remote, and peer is ignored.
  const base::AddrPort& to = remote_.IsValid() ? remote_ : peer;
  auto fail = [&](base::Error cause) { return base::Fail(OpError("write", kNet, local_, to, std::move(cause))); };
  auto sa = ToSockAddr(to, family_);
  if (!sa) return fail(ErrnoError(EAFNOSUPPORT, "sendto"));
  return fd_->Run(NetFd::kWrite, [&]() -> base::Result<std::size_t> {
    for (;;) {
      if (auto err = fd_->Check(NetFd::kWrite)) return fail(err);
      ssize_t n = ::sendto(fd_->fd(), packet.data(), packet.size(), MSG_NOSIGNAL, sa->get(), sa->len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        fd_->Wait(NetFd::kWrite, POLLOUT);
        continue;
      }
      return fail(fd_->Closing() ? ErrClosed : ErrnoError(errno, "sendto"));
    }
  });
}

// Sends the packets in order, in chunks of at most udpBatchMax. On failure, earlier packets may
// already have gone out, and their number is not reported.
base::Error UDPConn::WriteBatchTo(std::span<const ConstBytes> packets, const base::AddrPort& peer) {
  const base::AddrPort& to = remote_.IsValid() ? remote_ : peer;
  auto fail = [&](base::Error cause) { return OpError("write", kNet, local_, to, std::move(cause)); };
  auto sa = ToSockAddr(to, family_);
  if (!sa) return fail(ErrnoError(EAFNOSUPPORT, "sendmmsg"));
  auto sent = fd_->Run(NetFd::kWrite, [&]() -> base::Result<void> {
    std::array<mmsghdr, udpBatchMax> headers;
    std::array<iovec, udpBatchMax> parts;
    for (std::size_t done = 0; done < packets.size();) {
      const std::size_t count = std::min(packets.size() - done, udpBatchMax);
      for (std::size_t i = 0; i < count; ++i) {
        const ConstBytes packet = packets[done + i];
        // iovec has no const form; sending only reads the bytes.
        parts[i] = iovec{const_cast<std::uint8_t*>(packet.data()), packet.size()};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = sa->get();
        headers[i].msg_hdr.msg_namelen = sa->len;
      }
      for (;;) {
        if (auto err = fd_->Check(NetFd::kWrite)) return base::Fail(err);
        int n = ::sendmmsg(fd_->fd(), headers.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (n > 0) {
          // The kernel may accept part of a chunk. If it takes 5 of 8, done grows by 5 and the
          // outer loop rebuilds the headers starting from the sixth packet.
          done += static_cast<std::size_t>(n);
          break;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
          fd_->Wait(NetFd::kWrite, POLLOUT);
          continue;
        }
        return base::Fail(fd_->Closing() ? ErrClosed : ErrnoError(errno, "sendmmsg"));
      }
    }
    return {};
  });
  return sent ? base::Error() : fail(sent.error());
}

base::Error UDPConn::SetReadDeadline(base::SteadyTime deadline) {
  return OpError("set", kNet, local_, {}, fd_->SetDeadline(NetFd::kRead, deadline));
}

base::Error UDPConn::SetWriteDeadline(base::SteadyTime deadline) {
  return OpError("set", kNet, local_, {}, fd_->SetDeadline(NetFd::kWrite, deadline));
}

base::Error UDPConn::Close() { return OpError("close", kNet, local_, {}, fd_->Close()); }

base::AddrPort UDPConn::LocalAddr() const { return local_; }

int UDPConn::Fd() const { return fd_->fd(); }

// Linux doubles the requested size and limits it to a system maximum, so success does not prove
// that the full size was granted.
base::Error UDPConn::SetReadBuffer(int bytes) { return SetSocketOption(SO_RCVBUF, bytes); }

base::Error UDPConn::SetWriteBuffer(int bytes) { return SetSocketOption(SO_SNDBUF, bytes); }

base::Error UDPConn::SetSocketOption(int name, int value) {
  // Inside a call on the sending side, which keeps the socket open: a
  // datagram write waits briefly if at all, while a reader may wait for long.
  auto set = fd_->Run(NetFd::kWrite, [&]() -> base::Result<void> {
    if (::setsockopt(fd_->fd(), SOL_SOCKET, name, &value, sizeof value) != 0) {
      return base::Fail(ErrnoError(errno, "setsockopt"));
    }
    return {};
  });
  return set ? base::Error() : OpError("set", kNet, local_, {}, set.error());
}

base::Result<std::unique_ptr<UDPConn>> ListenUDPWithOptions(const base::AddrPort&) {
  auto fd = OpenBound(base::AddrPort(base::Addr::From16({}), 0), AF_INET6, true);
  bool dual_stack = true;
  // Falls back to IPv4 on a host without usable IPv6. dual_stack must follow the socket actually
  // opened, because the constructor derives family_ from it.
  if (!fd && (Errno(fd.error()) == EAFNOSUPPORT || Errno(fd.error()) == EADDRNOTAVAIL)) {
    fd = OpenBound(base::AddrPort(base::Addr::V4(0, 0, 0, 0), 0), AF_INET, false);
    dual_stack = false;
  }
  if (!fd) return base::Fail(OpErrorText("listen", kNet, ":0", fd.error()));
  return std::unique_ptr<UDPConn>(new UDPConn(std::move(*fd), dual_stack));
}

base::Result<std::unique_ptr<UDPConn>> ListenUDP(const base::AddrPort& local) {
  bool v4 = local.Address().Is4();
  // Only the IPv6 wildcard address also accepts IPv4; a specific IPv6 address gets an IPv6-only
  // socket.
  bool dual_stack = !v4 && local.Address().IsUnspecified();
  auto fd = OpenBound(local, v4 ? AF_INET : AF_INET6, dual_stack);
  if (!fd) return base::Fail(OpError("listen", kNet, local, {}, fd.error()));
  return std::unique_ptr<UDPConn>(new UDPConn(std::move(*fd), dual_stack));
}

base::Result<std::unique_ptr<UDPConn>> DialUDP(const base::AddrPort& remote) {
  // Unmapping turns an IPv4-mapped IPv6 address into plain IPv4, so such a target gets an AF_INET
  // socket.
  const base::AddrPort target(remote.Address().Unmap(), remote.Port());
  auto fail = [&](base::Error cause) { return base::Fail(OpError("dial", kNet, {}, target, std::move(cause))); };
  const int family = target.Address().Is4() ? AF_INET : AF_INET6;
  auto sa = ToSockAddr(target, family);
  if (!sa) return fail(ErrnoError(EAFNOSUPPORT, "connect"));
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return fail(ErrnoError(errno, "socket"));
  // A datagram connect only records the peer: it never blocks.
  if (::connect(fd, sa->get(), sa->len) != 0) {
    base::Error err = ErrnoError(errno, "connect");
    ::close(fd);
    return fail(err);
  }
  auto nfd = NetFd::Make(fd);
  if (!nfd) return fail(nfd.error());
  // Built after connect, which makes the kernel pick the local address that the constructor reads
  // back. Passing target as the remote fixes the destination of later writes.
  return std::unique_ptr<UDPConn>(new UDPConn(std::move(*nfd), false, target));
}

}  // namespace tamrel::transport
