// What the command line prints: a result as one JSON envelope line, a
// failure as one JSON envelope line or as a line in the display language on
// standard error, and the line of an unrecoverable failure. The streams are
// passed in; the program passes stdout and stderr.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// {"data":{…},"ok":true} and a line end on out, keys sorted at every level.
// data is a JSON object.
void emitJSON(std::FILE* out, const nlohmann::json& data);

// The classified error err is or wraps (any other error as an internal one):
// with wantJSON {"error":{"code":…,"category":…,"message":…},"ok":false} on
// out; otherwise "error: " (or "錯誤: ") and the message on errOut, and the
// classified error's log text through the logger.
void emitError(std::FILE* out, std::FILE* errOut, bool wantJSON, const base::Error& err);

struct recoveredFailure {
  std::string line;  // without a line end
  int exitCode = 1;
};

// The line for an unrecoverable failure described by what (an exception's
// text), shown as an internal error.
recoveredFailure recoverOutcome(std::string_view what);

}  // namespace tamrel::winclient
