// Runs a program and collects what it writes: by argument vector, never
// through a shell, with an optional standard input and a time limit that
// kills the program together with every process it started; or starts one
// to be waited for later. Windows system programs are taken from the system
// directory, as the stand-in libraries are.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::platform {

struct ProcessOptions {
  // Written to the program's standard input, which is then closed; without
  // it the program reads an empty input (the null device).
  std::optional<std::string> stdinData;
  // Standard error goes into ProcessResult::output with standard output, in
  // the order the program wrote them.
  bool mergeOutput = false;
  // Zero: no limit. Past the limit the program's process group is killed; a
  // limit below zero has passed already.
  std::chrono::nanoseconds timeout{};
};

struct ProcessResult {
  // The exit status; -1 when a signal ended the program.
  int exitCode = 0;
  // Standard output, or both streams with mergeOutput.
  std::string output;
  // Standard error; empty with mergeOutput.
  std::string errorOutput;
};

// Runs argv[0] (found by ResolveProgram) with argv and waits for it. A program
// that does not start is an error naming it: `exec: "tasklist": file not
// found`. A non-zero exit is no error: the caller reads exitCode. A run killed
// at its limit is an error testable with base::Is(err, base::ErrDeadlineExceeded).
// Output is read until the program exits; what a process it left behind
// writes later is not waited for. Safe to call from several threads at once.
base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program started by StartProcess, in a process group of its own, waited
// for once by its one owner. One dropped unwaited is killed with its group
// and reaped, so that no path leaves it running or unreaped by accident.
class StartedProcess {
 public:
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&&) = delete;
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  // The process ID while the program is unwaited (the ID cannot be reused
  // until then); -1 afterwards.
  int Pid() const { return pid_; }
  // Waits for the program to end; gives its exit status, -1 when a signal
  // ended it. A second call is an error.
  base::Result<int> Wait();

 private:
  explicit StartedProcess(int pid) : pid_(pid) {}
  void KillGroup() const;

  friend base::Result<StartedProcess> StartProcess(const std::vector<std::string>& argv);
  friend base::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

  int pid_;
};

// Starts argv[0] (found by ResolveProgram) with argv and returns once its
// process exists, the way a Windows launch does. It reads and writes the null
// device: nobody collects what it writes, and it holds none of this process's
// streams open. A program that does not start is the same error as RunProcess
// gives.
base::Result<StartedProcess> StartProcess(const std::vector<std::string>& argv);

// Where a program name is taken from:
// - a name with a "/" in it is used as given;
// - a bare Windows system program ("tasklist", "netsh", "ipconfig",
//   "rundll32", "powershell", "route", "sc"), in any case and with or without
//   ".exe", is "<SystemDirectory()>/<name in lower case>.exe";
// - any other bare name is given back unchanged and searched on PATH.
std::string ResolveProgram(std::string_view name);

}  // namespace tamrel::platform
