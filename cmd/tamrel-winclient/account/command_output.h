// Text a command writes to its output stream, with the stream's failure
// given back so that the command can report it, and the internal failure a
// command reports for a plain error.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// Writes text and flushes it; a short write or a failed flush is an error.
base::Error writeOutput(std::FILE* out, std::string_view text);

// err as an internal classified failure showing its text; success stays
// success.
base::Error asInternalFailure(const base::Error& err);

}  // namespace tamrel::winclient
