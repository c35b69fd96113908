#include "transport/conn/netfd_linux.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace tamrel::transport {

base::Result<std::unique_ptr<NetFd>> NetFd::Make(int fd) {
  int read_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int write_wake = read_wake >= 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
  if (write_wake < 0) {
    int err = errno;
    if (read_wake >= 0) ::close(read_wake);
    ::close(fd);
    return base::Fail(ErrnoError(err, "eventfd"));
  }
  return std::unique_ptr<NetFd>(new NetFd(fd, read_wake, write_wake));
}

NetFd::NetFd(int fd, int read_wake, int write_wake) : fd_(fd), wake_{read_wake, write_wake} {}

NetFd::~NetFd() {
  if (fdOpen_) ::close(fd_);
  ::close(wake_[kRead]);
  ::close(wake_[kWrite]);
}

base::Error NetFd::Check(Dir dir) const {
  if (Closing()) return ErrClosed;
  const base::SteadyTime deadline = sides_[dir].deadline.load();
  if (deadline != base::SteadyTime{} && std::chrono::steady_clock::now() >= deadline) return ErrIOTimeout;
  return {};
}

void NetFd::Wait(Dir dir, short events) {
  if (Closing()) return;
  const base::SteadyTime deadline = sides_[dir].deadline.load();
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (deadline != base::SteadyTime{}) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = ns / 1000000000;
    timeout.tv_nsec = ns % 1000000000;
    timeout_ptr = &timeout;
  }
  pollfd fds[2] = {{fd_, events, 0}, {wake_[dir], POLLIN, 0}};
  if (::ppoll(fds, 2, timeout_ptr, nullptr) > 0 && (fds[1].revents & POLLIN)) {
    // Only this direction's single caller drains its eventfd.
    std::uint64_t count;
    [[maybe_unused]] auto drained = ::read(wake_[dir], &count, sizeof count);
  }
}

void NetFd::Wake(Dir dir) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_[dir], &one, sizeof one);
}

base::Error NetFd::SetDeadline(Dir dir, base::SteadyTime deadline) {
  if (Closing()) return ErrClosed;
  const base::SteadyTime old = sides_[dir].deadline.exchange(deadline);
  // A waiter sleeps at most until the old deadline and then checks the new
  // one, so only a sooner deadline needs a wake-up. Senders that push the
  // deadline out before every packet thus cost no extra system call.
  if (deadline != base::SteadyTime{} && (old == base::SteadyTime{} || deadline < old)) Wake(dir);
  return {};
}

base::Error NetFd::Close() {
  if (closed_.exchange(true)) return ErrClosed;
  Wake(kRead);
  Wake(kWrite);
  // A woken call sees closed_ and gives its turn back; one that takes the
  // turn after Close had it sees closed_ before it touches the descriptor.
  for (Side& side : sides_) {
    std::lock_guard turn(side.turn);
  }
  fdOpen_ = false;
  if (::close(fd_) != 0 && errno != EINTR) return ErrnoError(errno, "close");
  return {};
}

}  // namespace tamrel::transport
