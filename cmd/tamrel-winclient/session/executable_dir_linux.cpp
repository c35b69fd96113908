#include "cmd/tamrel-winclient/session/executable_dir.h"

#include <filesystem>
#include <system_error>

namespace tamrel::winclient {

std::optional<std::string> runningExecutableDir() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return std::nullopt;
  return program.parent_path().string();
}

}  // namespace tamrel::winclient
