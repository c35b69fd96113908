// Decoder failures as errors that are safe to show and log: the text names
// only the kind of fault and its byte position, never the bytes read, since
// a config file holds a pre-shared key and a reply may hold a token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// What every error of jsonDecodeError wraps, for callers that test it.
extern const base::Error ErrJSONDecode;

// "invalid JSON: parse error 101 at byte 17", "invalid JSON: type error 302",
// … from nlohmann's exception, without any of the input or the library's own
// text (which quotes it).
base::Error jsonDecodeError(const nlohmann::json::exception& failure);

// A JSON object of a fixed record with its top-level keys in document order,
// duplicates included: the parsed object keeps one value per exact key and
// sorts its keys, so which of two keys differing only in case came last is
// known only from keys.
struct keyedObject {
  nlohmann::json document;
  std::vector<std::string> keys;
};

// bytes as such an object; anything else fails with "type error: the WHAT
// must be a JSON object", a decoder failure through jsonDecodeError. With
// nullIsEmpty the JSON value null reads as an object without keys.
base::Result<keyedObject> parseKeyedObject(std::string_view bytes, std::string_view what, bool nullIsEmpty);

}  // namespace tamrel::winclient
