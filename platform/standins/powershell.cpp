// Stand-in for the system's "powershell.exe", run the one way the product
// runs it: -NoProfile -NonInteractive -Command - with the script on standard
// input. The script's operation line names the operation of the simulated
// host that answers it (platform/winhost/ps_operations.h); a fault planted
// for the operation answers in its place.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winhost/ps_operations.h"
#include "platform/winhost/standin_run.h"

namespace winhost = tamrel::platform::winhost;

namespace {

// What the runner writes ahead of every script, on its first line.
constexpr std::string_view kStopPrefix = "$ErrorActionPreference='Stop'; ";

winhost::PsReply NotRecognized(std::string_view word) {
  return winhost::PsThrow("The term '" + std::string(word) +
                          "' is not recognized as the name of a cmdlet, function, script file, or operable program. "
                          "Check the spelling of the name, or if a path was included, verify that the path is "
                          "correct and try again.");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> expected{"-NoProfile", "-NonInteractive", "-Command", "-"};
  if (std::vector<std::string>(argv + 1, argv + argc) != expected) {
    std::fputs("powershell stand-in: expected the arguments -NoProfile -NonInteractive -Command -\r\n", stderr);
    return 1;
  }
  std::string script(std::istreambuf_iterator<char>(std::cin), {});
  if (std::string_view(script).starts_with(kStopPrefix)) script.erase(0, kStopPrefix.size());

  const std::string word = winhost::ScriptOperation(script);
  auto literals = winhost::ScriptLiterals(script);
  winhost::Call call{"powershell", word, literals ? *literals : std::vector<std::string>{}};
  return winhost::RunStandIn(std::move(call), word, [&](winhost::HostState& state) {
    if (!literals) return winhost::PsThrow(literals.error().Message());
    if (word.empty()) {
      return winhost::PsThrow(
          "The script has no operation line (# tamrel-op: <word>), so the simulated host cannot answer it");
    }
    const winhost::PsOperation* operation = winhost::FindPsOperation(word);
    if (operation == nullptr) return NotRecognized(word);
    auto routes = winhost::OpenRouteTable(state);
    winhost::PsRun run{script, *literals, state, *routes};
    return (*operation)(run);
  });
}
