/*
 * Builds the GUI's starting Config by laying three sources over one another, so that a later one
 * wins field by field. The stored settings go in first, overlayConfig then adds what the JSON file
 * gives, and the launch options come last. An empty text leaves the earlier value standing.
 * APIBase is filled from the launch options alone.
 */
#include "cmd/tamrel-winclient/gui/gui_seed_config.h"

#include <optional>

#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/control/member_session_io.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

void replaceWhenSet(std::string& destination, const std::string& value) {
  if (!value.empty()) destination = value;
}

void replaceWhenSet(std::vector<std::string>& destination, const std::vector<std::string>& value) {
  if (!value.empty()) destination = value;
}

// The configuration file's settings; none when it cannot be read or
// decoded, which the GUI passes over without a word.
std::optional<Config> readConfigFile(const std::string& path) {
  auto bytes = readFileIfExists(platform::HostPathOf(path));
  // Two tests in one: the first stops on a read error, the second on a file that is not there.
  if (!bytes || !*bytes) return std::nullopt;
  auto parsed = DecodeConfig(**bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

void overlayConfig(Config& destination, const Config& fileConfig) {
  replaceWhenSet(destination.Server, fileConfig.Server);
  replaceWhenSet(destination.PSK, fileConfig.PSK);
  replaceWhenSet(destination.Adapter, fileConfig.Adapter);
  replaceWhenSet(destination.Address, fileConfig.Address);
  replaceWhenSet(destination.DNS, fileConfig.DNS);
  // A file that names routes means them, an empty list included.
  if (fileConfig.Routes) destination.Routes = fileConfig.Routes;
  // 0 stands for "not set", so a file without an MTU keeps the one already there.
  if (fileConfig.MTU != 0) destination.MTU = fileConfig.MTU;
  replaceWhenSet(destination.UserID, fileConfig.UserID);
  replaceWhenSet(destination.UserName, fileConfig.UserName);
}

// With "a:1" in the settings, no server in the file and "b:2" on the command line, Server ends as
// "b:2"; without the command-line value it stays "a:1".
Config seedConfig(const guiSettings& settings, const guiLaunch& launch) {
  Config config;
  replaceWhenSet(config.Server, settings.Server);
  replaceWhenSet(config.PSK, settings.PSK);
  replaceWhenSet(config.DNS, settings.DNS);

  if (!launch.cfgPath.empty()) {
    if (std::optional<Config> fileConfig = readConfigFile(launch.cfgPath)) overlayConfig(config, *fileConfig);
  }

  replaceWhenSet(config.Server, launch.server);
  replaceWhenSet(config.PSK, launch.psk);
  replaceWhenSet(config.Adapter, launch.adapter);
  replaceWhenSet(config.Address, launch.address);
  // The command line carries a list as one text, split here. Empty text means the option was not
  // given, so unlike the file's "routes" it cannot clear a list.
  if (!launch.dns.empty()) config.DNS = splitList(launch.dns);
  if (!launch.routes.empty()) config.Routes = splitList(launch.routes);
  replaceWhenSet(config.UserID, launch.userID);
  replaceWhenSet(config.UserName, launch.userName);
  replaceWhenSet(config.APIBase, launch.apiBase);
  return config;
}

}  // namespace tamrel::winclient
