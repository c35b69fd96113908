// Socket tests of the DNS upstream run on a thread of their own inside a
// network namespace made for them, with only loopback up, against DNS test
// servers on 127.0.0.x. No query can leave the machine, whatever address the
// code under test picks.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tamrel::splitrule::testnet {

// Runs body inside a fresh network namespace on a thread that joins before
// this returns; threads that body starts inherit the namespace. Gives why it
// could not (for TAMREL_SKIP_PRIVILEGED) without running body.
inline std::optional<std::string> InPrivateNetns(const std::function<void()>& body) {
  if (geteuid() != 0) return "needs root to make a private network namespace for the DNS socket tests";
  std::optional<std::string> why;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    if (!up) {
      why = "cannot bring loopback up in the namespace";
      return;
    }
    body();
  }).join();
  return why;
}

}  // namespace tamrel::splitrule::testnet
