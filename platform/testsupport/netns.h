// Test support: a private network namespace for tests that need real
// devices, and running the system's network tools inside it. Nothing a test
// does there can reach the host's networks.
#pragma once

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tamrel::platform::testsupport {

// Runs a program (found on PATH) with its arguments, no shell; gives its exit
// status, or -1 when it could not run.
inline int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Moves the calling thread, the threads it starts from now on and the
// programs it runs into a new network namespace with only a loopback
// interface; it goes away with the process. Gives why this is not possible
// (not root, no TUN device), for the test to skip with.
inline std::optional<std::string> EnterPrivateNetworkNamespace() {
  if (geteuid() != 0) return "needs root for a private network namespace and TUN devices";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun is missing";
  if (unshare(CLONE_NEWNET) != 0) return "cannot create a network namespace (unshare -n)";
  if (RunProgram({"ip", "link", "set", "lo", "up"}) != 0) return "cannot run ip inside the namespace";
  return std::nullopt;
}

}  // namespace tamrel::platform::testsupport
