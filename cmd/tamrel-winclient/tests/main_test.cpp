// The built program run as a child, as a user runs it: what it prints on
// each stream and how it exits.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/build_id.h"

extern char** environ;

namespace tamrel::winclient {
namespace {

constexpr const char* kUsage = "usage: tamrel-winclient <command> [flags]\n";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with args, no shell, and collects both streams until it
// ends.
Outcome RunClient(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TAMREL_WINCLIENT)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);

  Outcome outcome;
  pollfd fds[] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[] = {&outcome.out, &outcome.err};
  for (int open = spawned == 0 ? 2 : 0; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

TEST(WinclientProgram, BuildIDIsThirteenDigits) {
  const std::string id = buildID;
  EXPECT_EQ(id.size(), 13u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;
}

TEST(WinclientProgram, AnswersVersionHelpAndUnknownWords) {
  const std::string version = std::string(buildID) + "\n";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"version"}, 0, version, ""},
      {{"-version"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"help"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      {{"version", "--help"}, 0, kUsage, ""},
      {{"connect-me"}, 2, "", std::string("unknown command connect-me\n") + kUsage},
      {{"help-me", "version"}, 2, "", std::string("unknown command help-me\n") + kUsage},
      {{}, 2, "", kUsage},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("tamrel-winclient" + shown);
    const Outcome got = RunClient(c.args);
    EXPECT_EQ(got.exitCode, c.exitCode);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

}  // namespace
}  // namespace tamrel::winclient
