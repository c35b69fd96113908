// A test program as a child process (tamrel-testserver unless another is
// named): its arguments and environment
// given, its standard output read line by line against a deadline, signalled
// and waited for. The destructor kills a child the test left running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamrel::testpeers::server {

class ServerProcess {
 public:
  // Bounds every wait on the child; a healthy one answers in milliseconds.
  static constexpr std::chrono::seconds kWait{10};

#ifdef TAMREL_TESTSERVER_PROGRAM
  // tamrel-testserver itself, whose path the test target defines.
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : ServerProcess(TAMREL_TESTSERVER_PROGRAM, args, env) {}
#endif

  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // The next line of standard output; none at its end or past kWait.
  std::optional<std::string> NextLine() { return ReadLine(out_, outBuffer_); }
  // The first line of standard output from here on that begins with prefix.
  std::optional<std::string> LineStartingWith(const std::string& prefix) {
    while (auto line = NextLine()) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  // Everything on standard error until the child closes it.
  std::string Stderr() {
    std::string all;
    while (auto line = ReadLine(err_, errBuffer_)) all += *line + "\n";
    return all + errBuffer_;
  }

  void Signal(int signal) { kill(pid_, signal); }
  // The exit code, or -1 when the child ended otherwise or not within kWait.
  int Wait() {
    if (exit_) return *exit_;
    // A pidfd becomes readable when the child ends, so the wait is one poll.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count()));
    close(pidfd);
    int status = 0;
    if (ready <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *exit_;
  }

 private:
  static std::optional<std::string> ReadLine(int fd, std::string& buffer) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      if (const std::size_t end = buffer.find('\n'); end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outBuffer_, errBuffer_;
  std::optional<int> exit_;
};

}  // namespace tamrel::testpeers::server
