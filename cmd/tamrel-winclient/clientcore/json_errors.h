// Decoder failures as errors that are safe to show and log: the text names
// only the kind of fault and its byte position, never the bytes read, since
// a config file holds a pre-shared key and a reply may hold a token.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// What every error of jsonDecodeError wraps, for callers that test it.
extern const base::Error ErrJSONDecode;

// "invalid JSON: parse error 101 at byte 17", "invalid JSON: type error 302",
// … from nlohmann's exception, without any of the input or the library's own
// text (which quotes it).
base::Error jsonDecodeError(const nlohmann::json::exception& failure);

}  // namespace tamrel::winclient
