#include "cmd/tamrel-winclient/cli/flag_outcome.h"

#include <cstdio>

namespace tamrel::winclient {

std::optional<int> flagParseExitCode(const goFlagSet& set, flagParseEnd end) {
  switch (end) {
    case flagParseEnd::parsed:
      return std::nullopt;
    case flagParseEnd::help:
      std::fputs(set.usage().c_str(), stderr);
      return 0;
    case flagParseEnd::failed:
      break;
  }
  std::fprintf(stderr, "%s\n%s", set.message().c_str(), set.usage().c_str());
  return flagErrorExitCode;
}

}  // namespace tamrel::winclient
