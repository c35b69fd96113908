// The "connect" subcommand: the configuration from -config and the flags,
// the crash handler, and one connect run with the console's progress lines
// or the one JSON line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

namespace tamrel::winclient {

// The connect subcommand's flag values, as given.
struct connectFlags {
  std::string config{};
  std::string server{};
  std::string psk{};
  std::string adapter{};
  std::string address{};
  std::string dns{};
  std::string routes{};
  std::string apiBase{};
  std::string sessionToken{};
  std::string reportURL{};
  std::string updateCheckURL{};
};

// The configuration the flags describe: the file with the flags over it,
// or the flags alone; -api-base and -session-token always replace the
// file's values, even when empty.
base::Result<Config> connectConfigFromFlags(const connectFlags& flags);

// The whole subcommand in stateDir; failures come back for emitError.
base::Error runConnectSubcommand(const connectFlags& flags, bool wantJSON, std::string_view stateDir);

// One connect run in stateDir with the JSON sink or the console sink; a
// failure comes back as the user-facing classified error.
base::Error runConnectCommand(const Config& config, bool wantJSON, std::string_view stateDir);

}  // namespace tamrel::winclient
