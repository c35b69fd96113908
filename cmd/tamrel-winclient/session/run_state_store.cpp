#include "cmd/tamrel-winclient/session/run_state_store.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/service/ipc_publish.h"
#include "cmd/tamrel-winclient/session/executable_dir.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

base::Error pathError(std::string_view operation, std::string_view path, const std::error_code& error) {
  return base::Errorf("{} {}: {}", operation, path, error.message());
}

}  // namespace

std::string DefaultWinStateDir() {
  if (const char* localAppData = std::getenv("LOCALAPPDATA"); localAppData != nullptr && *localAppData != '\0') {
    return platform::JoinHostPath(platform::JoinHostPath(localAppData, "Tamrel"), "winclient");
  }
  return runningExecutableDir().value_or(".");
}

std::string winRunStatePath(std::string_view dir) { return platform::JoinHostPath(dir, winRunStateFileName); }

base::Error SaveWinRunState(std::string_view dir, const WinRunState& state, const winLeaseProtector& protect) {
  std::error_code error;
  std::filesystem::create_directories(platform::HostPathOf(dir), error);
  if (error) return base::Wrap(pathError("mkdir", dir, error), "tamrel/winclient: 创建状态目录失败");
  std::string path = winRunStatePath(dir);
  auto document = marshalWinRunState(path, state, protect);
  if (!document) return document.error();
  return base::Wrap(writeWinStateBytes(path, *document), "tamrel/winclient: 提交状态文件失败");
}

base::Result<std::optional<WinRunState>> LoadWinRunState(std::string_view dir) {
  auto bytes = readWinStateBytes(winRunStatePath(dir));
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "tamrel/winclient: 读状态文件失败"));
  if (!*bytes) return std::optional<WinRunState>{};
  auto state = parseWinRunState(**bytes);
  if (!state) return base::Fail(state.error());
  return std::optional<WinRunState>(std::move(*state));
}

base::Error RemoveWinRunState(std::string_view dir) {
  std::string path = winRunStatePath(dir);
  std::error_code error;
  std::filesystem::remove(platform::HostPathOf(path), error);
  if (error) return base::Wrap(pathError("remove", path, error), "tamrel/winclient: 删除状态文件失败");
  return {};
}

}  // namespace tamrel::winclient
