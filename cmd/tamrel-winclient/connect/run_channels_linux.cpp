#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cmd/tamrel-winclient/connect/readiness_fd.h"
#include "cmd/tamrel-winclient/connect/run_channels.h"

namespace tamrel::winclient {

namespace {

// Without descriptors the process cannot wait for anything at all; going on
// would leave a run that no signal and no failure can end.
[[noreturn]] void noDescriptor(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

// An eventfd whose counter is 1 while the slot is full: the channel marks and
// clears it under its lock, so it never counts past one.
int newReadinessFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) noDescriptor("eventfd");
  return fd;
}

void markReadable(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void clearReadable(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void closeReadinessFd(int fd) { ::close(fd); }

// A descriptor that cannot be polled (closed under the waiter) gives -1 too,
// as no wait on it could ever end.
int waitAnyReadable(std::initializer_list<int> fds, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) polled.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  for (;;) {
    int timeoutMS = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        timeoutMS = 0;
      } else {
        // Rounded up, so that a wait never ends just before its deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMS = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
      }
    }
    const int ready = ::poll(polled.data(), polled.size(), timeoutMS);
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents & POLLNVAL) return -1;
      if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return -1;
  }
}

namespace {

// The write end of the innermost registration's self-pipe; read by the
// signal handler, so it is a lock-free atomic.
std::atomic<int> signalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in signal context: only write(2) of the signal number. A full pipe
// already holds a waiting signal, so a failed write loses nothing needed.
void forwardSignalToPipe(int signo) {
  const int savedErrno = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signo);
    if (::write(fd, &number, 1) < 0) {
    }
  }
  errno = savedErrno;
}

}  // namespace

struct winSignalRegistration::forwarder {
  explicit forwarder(winSignalChannel& target) : channel(target) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) noDescriptor("pipe2");
    pipeRead = ends[0];
    pipeWrite = ends[1];
    previousPipeWrite = signalPipeWrite.exchange(pipeWrite);
    thread = std::jthread([this] { forward(); });
    struct sigaction action {};
    action.sa_handler = forwardSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInterrupt);
    ::sigaction(SIGTERM, &action, &previousTerminate);
  }

  ~forwarder() {
    ::sigaction(SIGINT, &previousInterrupt, nullptr);
    ::sigaction(SIGTERM, &previousTerminate, nullptr);
    signalPipeWrite.store(previousPipeWrite);
    stop.offer(1);
    thread.join();
    ::close(pipeRead);
    ::close(pipeWrite);
  }

  void forward() {
    for (;;) {
      if (waitAnyReadable({pipeRead, stop.fd()}, std::nullopt) != 0) return;
      unsigned char numbers[16];
      ssize_t n;
      while ((n = ::read(pipeRead, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) channel.offer(numbers[i]);
      }
    }
  }

  winSignalChannel& channel;
  int pipeRead = -1;
  int pipeWrite = -1;
  int previousPipeWrite = -1;
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  oneSlotChannel<int> stop;
  std::jthread thread;
};

winSignalRegistration::winSignalRegistration(winSignalChannel& channel) : forwarder_(new forwarder(channel)) {}

winSignalRegistration::~winSignalRegistration() { delete forwarder_; }

}  // namespace tamrel::winclient
