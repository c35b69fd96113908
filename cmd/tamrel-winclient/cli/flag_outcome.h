// What every flag set of the program does with a parse that did not end in
// flags to run with: the parser's message and the defaults on standard
// error, then exit 2; help: the defaults, exit 0.
#pragma once

#include <optional>

#include "cmd/tamrel-winclient/cli/go_flags.h"

namespace tamrel::winclient {

inline constexpr int flagErrorExitCode = 2;

// None when the parse ended with flags to run with; else the exit code,
// after the message was printed.
std::optional<int> flagParseExitCode(const goFlagSet& set, flagParseEnd end);

}  // namespace tamrel::winclient
