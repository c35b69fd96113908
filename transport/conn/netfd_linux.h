// One non-blocking socket shared by the threads of a connection: per
// direction one call at a time, waits in ppoll on the socket and on that
// direction's eventfd, absolute deadlines that another thread may move, and a
// Close that wakes every waiter and closes the descriptor only once no call
// is inside it. Internal to the connection layer.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "base/cache_line.h"
#include "base/clock.h"
#include "base/error.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {

class NetFd {
 public:
  enum Dir { kRead = 0, kWrite = 1 };

  // Takes ownership of fd, which must be non-blocking. Fails only when the
  // eventfds cannot be made (fd is closed then).
  static base::Result<std::unique_ptr<NetFd>> Make(int fd);
  ~NetFd();
  NetFd(const NetFd&) = delete;
  NetFd& operator=(const NetFd&) = delete;

  int fd() const { return fd_; }

  // Runs body holding dir's turn, so the descriptor stays open while body
  // uses it; gives ErrClosed once closed.
  template <typename F>
  auto Run(Dir dir, F&& body) -> decltype(body()) {
    // Close takes each direction's turn before it closes the descriptor.
    // Giving the turn back is the last touch of this object, so a Close
    // waiting for it may free the object as soon as it has it.
    std::lock_guard turn(sides_[dir].turn);
    if (Closing()) return base::Fail(ErrClosed);
    return body();
  }

  // Inside Run, before each attempt: ErrClosed once Close began, ErrIOTimeout
  // past dir's deadline, else success.
  base::Error Check(Dir dir) const;
  // Inside Run, after an attempt that would block: waits until the socket is
  // ready for events, dir's deadline passes or a wake-up (deadline moved,
  // Close). The caller checks and tries again.
  void Wait(Dir dir, short events);
  // Whether Close began: a failing system call then only says "closed".
  bool Closing() const { return closed_.load(); }

  base::Error SetDeadline(Dir dir, base::SteadyTime deadline);
  // ErrClosed when already closed.
  base::Error Close();

 private:
  NetFd(int fd, int read_wake, int write_wake);
  void Wake(Dir dir);

  // A reader and a writer run at once on their own processors and touch
  // their direction's turn and deadline for every packet, so each direction
  // keeps them on a cache line of its own.
  struct alignas(base::kCacheLine) Side {
    std::mutex turn;
    std::atomic<base::SteadyTime> deadline{};
  };

  const int fd_;
  const std::array<int, 2> wake_;
  std::atomic<bool> closed_{false};
  bool fdOpen_ = true;  // Close's and the destructor's
  std::array<Side, 2> sides_;
};

}  // namespace tamrel::transport
