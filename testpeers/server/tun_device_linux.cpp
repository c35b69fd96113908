#include "testpeers/server/tun_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tun/errors.h"

namespace tamrel::testpeers::server {

namespace {

constexpr const char* kTunPath = "/dev/net/tun";

const base::Error ErrTunName = base::NewError("tamrel/testserver: TUN device name too long");

base::Error ErrnoError(std::string_view what, int err) {
  return base::Errorf("tamrel/testserver: {}: {}", what, std::strerror(err));
}

// Reads wait in poll together with an eventfd, so Close wakes a blocked Read
// without closing the descriptor under it; the descriptors go with the object.
class LinuxTunDevice final : public tun::Device {
 public:
  LinuxTunDevice(int fd, int wake, std::string name) : fd_(fd), wake_(wake), name_(std::move(name)) {}
  ~LinuxTunDevice() override {
    close(fd_);
    close(wake_);
  }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      if (closed_.load()) return base::Fail(tun::ErrFileClosed);
      pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake_, .events = POLLIN, .revents = 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Fail(ErrnoError("poll", errno));
      }
      if (fds[1].revents != 0) return base::Fail(tun::ErrFileClosed);
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EAGAIN && errno != EINTR) return base::Fail(ErrnoError("read", errno));
    }
  }

  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    if (closed_.load()) return base::Fail(tun::ErrFileClosed);
    const ssize_t n = write(fd_, packet.data(), packet.size());
    if (n < 0) return base::Fail(ErrnoError("write", errno));
    return static_cast<std::size_t>(n);
  }

  std::string Name() const override { return name_; }

  base::Error Close() override {
    if (closed_.exchange(true)) return {};
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) return ErrnoError("wake", errno);
    return {};
  }

 private:
  const int fd_;
  const int wake_;
  const std::string name_;
  std::atomic<bool> closed_{false};
};

}  // namespace

base::Result<std::unique_ptr<tun::Device>> CreateTunDevice(const std::string& name) {
  ifreq request{};
  if (name.size() >= sizeof request.ifr_name) return base::Fail(ErrTunName);
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  request.ifr_flags = IFF_TUN | IFF_NO_PI;

  const int fd = open(kTunPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(ErrnoError(kTunPath, errno));
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    const int err = errno;
    close(fd);
    return base::Fail(ErrnoError("TUNSETIFF " + name, err));
  }
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    close(fd);
    return base::Fail(ErrnoError("eventfd", err));
  }
  return std::unique_ptr<tun::Device>(new LinuxTunDevice(fd, wake, request.ifr_name));
}

}  // namespace tamrel::testpeers::server
