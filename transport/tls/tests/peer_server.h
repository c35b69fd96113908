// Test support: a TLS server program nobody here wrote (openssl s_server,
// gnutls-serv) as a child process. Its standard output and error are drained
// into one text all the while, so a talkative server never blocks on a full
// pipe, and the test reads what the server reported about the session.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tamrel::transport::testsupport {

class PeerServer {
 public:
  // Bounds every wait on the child; a healthy server answers in milliseconds.
  static constexpr std::chrono::seconds kWait{10};

  // Starts program (found on PATH) with args, standard input from /dev/null.
  PeerServer(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      ended_ = true;
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    drain_ = std::jthread([this, fd = out[0]] { Drain(fd); });
  }
  ~PeerServer() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  bool Started() const { return pid_ > 0; }

  // Waits until the output holds text; gives the output from there on, or
  // nothing when the server ended or kWait passed first.
  std::optional<std::string> WaitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    std::size_t at = std::string::npos;
    changed_.wait_for(lock, kWait, [&] { return (at = output_.find(text)) != std::string::npos || ended_; });
    if (at == std::string::npos) return std::nullopt;
    return output_.substr(at);
  }

  // Waits for the server to end by itself; gives its exit code (-1 when a
  // signal ended it), or nothing when it is still running after kWait.
  std::optional<int> Wait() {
    if (exit_ || pid_ <= 0) return exit_;
    {
      std::unique_lock lock(mu_);
      if (!changed_.wait_for(lock, kWait, [&] { return ended_; })) return std::nullopt;
    }
    // Its output has ended, so the server is on its way out.
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

  // Asks the server to end (SIGTERM, which gnutls-serv answers by exiting
  // with its output flushed) and waits for it.
  std::optional<int> Stop() {
    if (pid_ > 0 && !exit_) kill(pid_, SIGTERM);
    return Wait();
  }

  // Everything the server has written so far.
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  void Drain(int fd) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        break;
      }
      output_.append(chunk, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> exit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  // Last, so that it is joined before the members it writes go.
  std::jthread drain_;
};

}  // namespace tamrel::transport::testsupport
