#include "transport/conn/context_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "transport/conn/errors.h"

namespace tamrel::transport {

base::Error ContextWatch::Start(const base::Context& ctx, std::function<void()> onDone) {
  Stop();
  const int done_fd = ctx.Fd();
  if (done_fd < 0) return {};
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0) return ErrnoError(errno, "eventfd");
  try {
    // The thread holds ctx (and so its descriptor) for as long as it polls.
    thread_ = std::jthread([ctx, done_fd, stop_fd = stopFd_, onDone = std::move(onDone)] {
      pollfd fds[2] = {{done_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
          onDone();
          return;
        }
      }
    });
  } catch (const std::system_error& failure) {
    ::close(stopFd_);
    stopFd_ = -1;
    return ErrnoError(failure.code().value(), "thread");
  }
  return {};
}

void ContextWatch::Stop() {
  if (stopFd_ < 0) return;
  const std::uint64_t one = 1;
  // Writing to a fresh eventfd with room for 2^64-2 counts cannot fail.
  [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(stopFd_);
  stopFd_ = -1;
}

}  // namespace tamrel::transport
