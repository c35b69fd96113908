// The end-to-end test's adapter: a real TUN device of the test's own
// namespace (/dev/net/tun, no packet information), offered as a packet
// device. It stands where the adapter's packet session is in the client.
#pragma once

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "tun/device.h"
#include "tun/errors.h"

namespace tamrel::splitrule::teste2e {

// Close does not close the descriptors. It sets closed_ and makes wake_ readable, which gets a
// blocked Read out of poll with ErrFileClosed. Both descriptors live until the destructor, so a
// Read or Write still running cannot meet a number the kernel has reused, as long as its caller
// holds a shared_ptr.
class TunDevice final : public tun::Device {
 public:
  // none when the device cannot be made.
  static std::shared_ptr<TunDevice> Open(const std::string& name) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    ifreq ifr{};
    // Without IFF_NO_PI the kernel puts four bytes of packet information before each packet, and
    // buffers would not start at the IP header.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    // ifr is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name ends in a null byte
    // whatever its length.
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    int wake = eventfd(0, EFD_CLOEXEC);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0 || wake < 0) {
      close(fd);
      if (wake >= 0) close(wake);
      return nullptr;
    }
    return std::shared_ptr<TunDevice>(new TunDevice(fd, wake, name));
  }
  ~TunDevice() override {
    close(fd_);
    close(wake_);
  }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return base::Fail(base::Errorf("poll: {}", std::strerror(errno)));
      // Checked before the data, so packets still queued are not delivered after Close. An
      // interrupted poll leaves revents at zero and goes round again.
      if (closed_ || (fds[1].revents & POLLIN)) return base::Fail(tun::ErrFileClosed);
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EAGAIN && errno != EINTR) return base::Fail(base::Errorf("read tun: {}", std::strerror(errno)));
    }
  }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    if (closed_) return base::Fail(tun::ErrFileClosed);
    ssize_t n = write(fd_, packet.data(), packet.size());
    if (n < 0) return base::Fail(base::Errorf("write tun: {}", std::strerror(errno)));
    return static_cast<std::size_t>(n);
  }
  std::string Name() const override { return name_; }
  base::Error Close() override {
    closed_ = true;
    // Nothing reads this count back, so wake_ stays readable and later Reads fail at once too.
    std::uint64_t one = 1;
    (void)write(wake_, &one, sizeof one);
    return {};
  }

 private:
  TunDevice(int fd, int wake, std::string name) : fd_(fd), wake_(wake), name_(std::move(name)) {}

  const int fd_;
  const int wake_;  // readable once closed
  const std::string name_;
  std::atomic<bool> closed_{false};
};

}  // namespace tamrel::splitrule::teste2e
