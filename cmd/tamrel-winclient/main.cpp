// The tunnel client's entry point. For now it answers version and help; the
// connect path and the other subcommands arrive with their subsystems.
#include <cstdio>
#include <string_view>

#include "cmd/tamrel-winclient/build_id.h"

namespace {

constexpr const char* kUsage = "usage: tamrel-winclient <command> [flags]\n";

bool IsHelp(std::string_view arg) { return arg == "help" || arg == "-h" || arg == "--help"; }
bool IsVersion(std::string_view arg) { return arg == "version" || arg == "-version" || arg == "--version"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string_view first = argv[1];
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((i == 1 && IsHelp(arg)) || arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (IsVersion(first)) {
    std::printf("%s\n", tamrel::winclient::buildID);
    return 0;
  }
  std::fprintf(stderr, "unknown command %.*s\n%s", static_cast<int>(first.size()), first.data(), kUsage);
  return 2;
}
