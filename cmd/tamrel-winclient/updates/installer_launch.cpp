#include "cmd/tamrel-winclient/updates/installer_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

// The refusals Windows names for a file that is no program to start; what
// only the start itself finds (a missing interpreter, a foreign format) comes
// from the start.
base::Error startable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::NewError(std::error_code(errno, std::generic_category()).message());
  if (!S_ISREG(st.st_mode)) return base::NewError("not a regular file");
  if (access(path.c_str(), X_OK) != 0) return base::NewError(std::error_code(errno, std::generic_category()).message());
  return {};
}

bool isDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

base::Error launchInstaller(const std::string& path, installerReaped reaped) {
  std::string trimmed(base::TrimSpace(path));
  if (trimmed.empty()) return base::NewError("安装包路径为空");
  std::string program = platform::HostPathOf(trimmed);
  // A bare name would be looked up on PATH: only this very file may run.
  if (program.find('/') == std::string::npos) program = "./" + program;
  if (auto err = startable(program)) {
    return base::WrapText(fmt::format("启动安装包失败: {}", err.Message()), err);
  }
  // Started here, so that the installer runs before this returns even when
  // the caller exits right after; a Windows launch also returns once the
  // process exists.
  auto started = platform::StartProcess({program, "/S"});
  if (!started) {
    return base::WrapText(fmt::format("启动安装包失败: {}", started.error().Message()), started.error());
  }
  // The task owns everything it touches, so it may outlive this call and
  // the caller; the installer may run for minutes.
  std::thread([installer = std::move(*started), reaped = std::move(reaped)]() mutable {
    auto code = installer.Wait();
    if (!reaped) return;
    if (!code) {
      reaped(base::Fail(code.error()));
      return;
    }
    platform::ProcessResult ended;
    ended.exitCode = *code;
    reaped(ended);
  }).detach();
  return {};
}

std::string updateTempInstallerPath(const std::string& directory, std::string_view version) {
  std::string name = fmt::format("tamrel-setup-{}.exe", base::TrimSpace(version));
  if (directory.empty()) return name;
  char last = directory.back();
  if (last == '/' || last == '\\') return directory + name;
  return directory + (isDrivePath(directory) ? "\\" : "/") + name;
}

}  // namespace tamrel::winclient
