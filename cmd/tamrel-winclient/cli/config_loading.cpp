#include "cmd/tamrel-winclient/cli/config_loading.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cmd/tamrel-winclient/clientcore/address.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

base::Result<std::string> readConfigFile(std::string_view configPath) {
  std::ifstream in(platform::HostPathOf(configPath), std::ios::binary);
  if (!in) {
    return base::Fail(base::NewError(std::string("tamrel/winclient: 读取配置文件失败: ") + std::strerror(errno)));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::NewError("tamrel/winclient: 读取配置文件失败: read error"));
  return bytes;
}

void replaceWhenGiven(std::string& field, std::string_view flag) {
  if (!flag.empty()) field = flag;
}

}  // namespace

base::Result<Config> loadConfig(std::string_view configPath, const configFlags& flags) {
  Config config;
  if (!configPath.empty()) {
    auto bytes = readConfigFile(configPath);
    if (!bytes) return base::Fail(bytes.error());
    auto parsed = ParseConfig(*bytes);
    if (!parsed) return base::Fail(parsed.error());
    config = std::move(*parsed);
  }
  replaceWhenGiven(config.Server, flags.server);
  replaceWhenGiven(config.PSK, flags.psk);
  replaceWhenGiven(config.Adapter, flags.adapter);
  replaceWhenGiven(config.Address, flags.address);
  if (!flags.dns.empty()) config.DNS = splitList(flags.dns);
  if (!flags.routes.empty()) config.Routes = splitList(flags.routes);
  replaceWhenGiven(config.UserID, flags.userID);
  replaceWhenGiven(config.UserName, flags.userName);
  if (base::Error err = config.Validate()) return base::Fail(err);
  return config;
}

}  // namespace tamrel::winclient
