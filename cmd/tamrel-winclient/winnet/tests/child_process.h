// Test support: a child process of this test, run by argument vector and
// killed and reaped when the test is done with it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tamrel::winclient::testing {

class childProcess {
 public:
  explicit childProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = 0;
    }
  }
  ~childProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  int pid() const { return pid_; }

  // Reaps the child once it has ended; its PID is free again afterwards.
  void Wait() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

}  // namespace tamrel::winclient::testing
