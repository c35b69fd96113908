// How the stand-in "powershell.exe" reads a script and answers like the real
// one. Every script the product builds starts with a comment line naming its
// operation ("# tamrel-op: <word>"), which real PowerShell skips; the values
// are the script's single-quoted literals, read the way PowerShell reads
// them (any of ' and U+2018 to U+201B opens and closes one, and a doubled
// quote character stands for itself).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winhost/host_state.h"
#include "platform/winhost/route_table.h"

namespace tamrel::platform::winhost {

inline constexpr std::string_view kOperationMarker = "# tamrel-op: ";

// The operation word of a script: what follows kOperationMarker on its first
// line; empty when that line has no marker.
std::string ScriptOperation(std::string_view script);

// The single-quoted literals of the script after its first line, in order,
// with doubled quotes undone; comments ("#" to the end of a line, outside a
// literal) and double-quoted strings are skipped. A literal left open is an
// error (PowerShell's "The string is missing the terminator").
base::Result<std::vector<std::string>> ScriptLiterals(std::string_view script);

// What the process prints and its exit code.
struct PsReply {
  int exitCode = 0;
  std::string out;
  std::string err;
};

// A terminating error as powershell.exe -Command - prints it with
// $ErrorActionPreference='Stop': the message, then the position lines, on
// standard error; exit code 1.
PsReply PsThrow(std::string_view message);

// Successful output: the text and a line break.
PsReply PsOutput(std::string_view json);

// One operation: reads its literals (and, where the script has variants, the
// script text), changes or reads the state and the route table, answers.
struct PsRun {
  std::string script;
  std::vector<std::string> literals;
  HostState& state;
  RouteTable& routes;
};
using PsOperation = std::function<PsReply(PsRun&)>;

// The operation for a word; null when the stand-in does not know it.
const PsOperation* FindPsOperation(std::string_view word);

}  // namespace tamrel::platform::winhost
