#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include "base/context.h"
#include "base/duration_text.h"
#include "platform/loader.h"

extern char** environ;

namespace tamrel::platform {

namespace {

// The programs Windows keeps in its system directory that the product starts.
constexpr std::array<std::string_view, 7> kSystemPrograms = {"tasklist", "netsh",      "ipconfig", "rundll32",
                                                            "powershell", "route",     "sc"};
constexpr std::string_view kExeSuffix = ".exe";
constexpr size_t kReadChunk = 64 * 1024;

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

base::Error ExecError(std::string_view program, std::string_view reason) {
  return base::Errorf("exec: \"{}\": {}", program, reason);
}

base::Error StartError(std::string_view program, int code) {
  if (code == ENOENT) return ExecError(program, "file not found");
  if (code == EACCES) return ExecError(program, "permission denied");
  return ExecError(program, ErrnoText(code));
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec on both ends, so that a program started by another thread
// meanwhile never holds one of them open (and keeps a reader from its end of
// file); posix_spawn's dup2 clears the flag on the copies the child keeps.
base::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::NewError("pipe: " + ErrnoText(errno)));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write to a pipe whose reader has gone must fail with EPIPE rather than
// kill this process; the signal is held back for this thread only and a
// SIGPIPE it raised is taken back before the mask is restored.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, previous, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = write(fd, data, size);
  const int saved = errno;
  if (written < 0 && saved == EPIPE && !already_pending) {
    const timespec now{};
    while (sigtimedwait(&pipe_set, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return written;
}

// Reads what is there now; closes fd at end of file or on a read error.
void ReadAvailable(UniqueFd& fd, std::string& into) {
  char buffer[kReadChunk];
  while (fd.Open()) {
    ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == EAGAIN) {
      return;
    } else {
      fd.Reset();
    }
  }
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

base::Error CheckCommand(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return base::NewError("exec: no command");
  return {};
}

// Descriptors handed to the program as its standard streams; where none is
// given it gets the null device.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts argv[0] once CheckCommand has passed; gives its process ID once the
// program runs (posix_spawn reports a failed exec itself).
base::Result<pid_t> Spawn(const std::vector<std::string>& argv, const ChildStreams& streams) {
  const std::string& program = argv.front();
  const std::string path = ResolveProgram(program);

  SpawnSetup setup;
  const auto hand = [&](int fd, int stream, int null_mode) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&setup.actions, fd, stream);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", null_mode, 0);
    }
  };
  hand(streams.input, STDIN_FILENO, O_RDONLY);
  hand(streams.output, STDOUT_FILENO, O_WRONLY);
  hand(streams.error, STDERR_FILENO, O_WRONLY);
  // Its own process group, so that a kill reaches whatever it starts; and
  // the signal state of a fresh program, whatever this process blocks or ignores.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const bool bare = path.find('/') == std::string::npos;
  int spawned = bare ? posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attributes, args.data(), environ)
                     : posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (spawned != 0) return base::Fail(StartError(program, spawned));
  return pid;
}

}  // namespace

std::string ResolveProgram(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string stem = Lower(name);
  if (stem.ends_with(kExeSuffix)) stem.resize(stem.size() - kExeSuffix.size());
  if (std::find(kSystemPrograms.begin(), kSystemPrograms.end(), stem) != kSystemPrograms.end()) {
    return SystemDirectory() + "/" + stem + std::string(kExeSuffix);
  }
  return std::string(name);
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

StartedProcess::~StartedProcess() {
  if (pid_ > 0) {
    KillGroup();
    base::IgnoreError(Wait(), "nobody is left to be told how the program ended");
  }
}

// While the program is unwaited its ID cannot be reused, so the group is
// still the one it leads.
void StartedProcess::KillGroup() const { kill(-pid_, SIGKILL); }

base::Result<int> StartedProcess::Wait() {
  // waitpid(-1) would take whichever child of this process ends first.
  if (pid_ <= 0) return base::Fail(base::NewError("wait: the program was waited for already"));
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (done < 0) return base::Fail(base::NewError("wait: " + ErrnoText(errno)));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

base::Result<StartedProcess> StartProcess(const std::vector<std::string>& argv) {
  if (auto err = CheckCommand(argv)) return base::Fail(err);
  auto pid = Spawn(argv, ChildStreams{});
  if (!pid) return base::Fail(pid.error());
  return StartedProcess(*pid);
}

base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (auto err = CheckCommand(argv)) return base::Fail(err);
  const std::string& program = argv.front();
  const auto started = std::chrono::steady_clock::now();

  std::optional<Pipe> input;
  if (options.stdinData) {
    auto made = MakePipe();
    if (!made) return base::Fail(base::Wrap(made.error(), fmt::format("exec: \"{}\"", program)));
    input = std::move(*made);
  }
  auto output = MakePipe();
  if (!output) return base::Fail(base::Wrap(output.error(), fmt::format("exec: \"{}\"", program)));
  std::optional<Pipe> errors;
  if (!options.mergeOutput) {
    auto made = MakePipe();
    if (!made) return base::Fail(base::Wrap(made.error(), fmt::format("exec: \"{}\"", program)));
    errors = std::move(*made);
  }

  auto pid = Spawn(argv, {.input = input ? input->read.Get() : -1,
                          .output = output->write.Get(),
                          .error = errors ? errors->write.Get() : output->write.Get()});
  if (!pid) return base::Fail(pid.error());
  // A run that ends on any path before reaping the program kills its group
  // and reaps it, so nothing it started is left running.
  StartedProcess child(*pid);

  // Only the child keeps these ends, so end of file comes when it is done.
  if (input) input->read.Reset();
  output->write.Reset();
  if (errors) errors->write.Reset();

  UniqueFd exited(static_cast<int>(syscall(SYS_pidfd_open, child.Pid(), 0)));
  if (!exited.Open()) return base::Fail(ExecError(program, "pidfd_open: " + ErrnoText(errno)));

  UniqueFd stdin_fd = input ? std::move(input->write) : UniqueFd();
  UniqueFd stdout_fd = std::move(output->read);
  UniqueFd stderr_fd = errors ? std::move(errors->read) : UniqueFd();
  for (const UniqueFd* fd : {&stdin_fd, &stdout_fd, &stderr_fd}) {
    if (fd->Open()) SetNonBlocking(fd->Get());
  }
  const std::string_view to_write = options.stdinData ? std::string_view(*options.stdinData) : std::string_view();
  size_t written = 0;
  if (stdin_fd.Open() && to_write.empty()) stdin_fd.Reset();

  ProcessResult result;
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      options.timeout != std::chrono::nanoseconds::zero() ? std::optional(started + options.timeout) : std::nullopt;
  bool program_ended = false;
  while (!program_ended) {
    timespec wait{};
    timespec* wait_for = nullptr;
    if (deadline) {
      auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        child.KillGroup();
        base::IgnoreError(child.Wait(), "the run already fails for its limit");
        return base::Fail(base::Wrap(
            base::ErrDeadlineExceeded,
            fmt::format("exec: \"{}\": killed at its {} limit", program, base::DurationText(options.timeout))));
      }
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      wait.tv_sec = seconds.count();
      wait.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
      wait_for = &wait;
    }

    std::array<pollfd, 4> polled{};
    size_t count = 0;
    polled[count++] = {exited.Get(), POLLIN, 0};
    const auto watch = [&](const UniqueFd& fd, short events) -> pollfd* {
      if (!fd.Open()) return nullptr;
      polled[count] = {fd.Get(), events, 0};
      return &polled[count++];
    };
    pollfd* out_poll = watch(stdout_fd, POLLIN);
    pollfd* err_poll = watch(stderr_fd, POLLIN);
    pollfd* in_poll = watch(stdin_fd, POLLOUT);
    if (ppoll(polled.data(), count, wait_for, nullptr) < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ExecError(program, "poll: " + ErrnoText(errno)));
    }

    if (out_poll && out_poll->revents) ReadAvailable(stdout_fd, result.output);
    if (err_poll && err_poll->revents) ReadAvailable(stderr_fd, result.errorOutput);
    if (in_poll && in_poll->revents) {
      ssize_t sent = WriteWithoutSigpipe(stdin_fd.Get(), to_write.data() + written, to_write.size() - written);
      if (sent > 0) written += static_cast<size_t>(sent);
      // A program may stop reading before the end (EPIPE): that is its choice.
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == to_write.size()) stdin_fd.Reset();
    }
    program_ended = polled[0].revents != 0;
  }

  // Everything the program wrote before it ended is in the pipes by now. A
  // process it left behind may hold them open for long; it is not waited for.
  ReadAvailable(stdout_fd, result.output);
  ReadAvailable(stderr_fd, result.errorOutput);
  auto code = child.Wait();
  if (!code) return base::Fail(base::Wrap(code.error(), fmt::format("exec: \"{}\"", program)));
  result.exitCode = *code;
  return result;
}

}  // namespace tamrel::platform
