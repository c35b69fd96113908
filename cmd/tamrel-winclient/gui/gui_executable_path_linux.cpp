#include "cmd/tamrel-winclient/gui/gui_executable_path.h"

#include <filesystem>
#include <system_error>

namespace tamrel::winclient {

std::optional<std::string> runningExecutablePath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return program.string();
}

}  // namespace tamrel::winclient
