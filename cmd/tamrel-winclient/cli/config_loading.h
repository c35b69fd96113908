// The connect configuration of the command line: the JSON file of -config,
// then every non-empty flag over it, validated.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// The fields given as flags; an empty one keeps the file's value. dns and
// routes are comma lists.
struct configFlags {
  std::string_view server{};
  std::string_view psk{};
  std::string_view adapter{};
  std::string_view address{};
  std::string_view dns{};
  std::string_view routes{};
  std::string_view userID{};
  std::string_view userName{};
};

// The file at configPath (none when empty) with flags over it, validated.
base::Result<Config> loadConfig(std::string_view configPath, const configFlags& flags);

}  // namespace tamrel::winclient
