// Stand-in for the system's "ipconfig.exe", for the one thing the product
// asks of it: /flushdns, counted in the simulated host's state.
#include <string>
#include <vector>

#include "platform/winhost/standin_run.h"

namespace winhost = tamrel::platform::winhost;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return winhost::RunStandIn({"ipconfig", "", args}, "ipconfig", [&](winhost::HostState& state) {
    if (args != std::vector<std::string>{"/flushdns"}) {
      return winhost::PsReply{1, "\r\nError: unrecognized or incomplete command line.\r\n", ""};
    }
    ++state.DNSFlushes;
    return winhost::PsReply{0, "\r\nWindows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n", ""};
  });
}
