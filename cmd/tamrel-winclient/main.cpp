// The tunnel client's entry point: everything but the single-window GUI is
// reached through the command line's dispatch.
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/cli/entry.h"

namespace {

// The single-window GUI is not part of this build yet.
tamrel::base::Error guiNotBuilt(const tamrel::winclient::guiLaunch&) {
  return tamrel::base::NewError("the single-window GUI is not part of this build");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return tamrel::winclient::runMain(argc > 0 ? argv[0] : "tamrel-winclient", arguments, guiNotBuilt);
}
