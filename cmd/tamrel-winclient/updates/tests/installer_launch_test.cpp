#include "cmd/tamrel-winclient/updates/installer_launch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/updates/tests/update_fixture.h"
#include "platform/testsupport/held_fifo.h"

namespace tamrel::winclient {
namespace {

using namespace std::chrono_literals;

// Bounds a wait for what should already have happened; only a fault makes a
// wait reach it.
constexpr auto kFaultBound = 10s;

void writeProgram(const std::filesystem::path& path, const std::string& content) {
  testsupport::WriteFileText(path, content);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The running (not ended) children of this process whose program is exe.
std::vector<pid_t> childrenRunning(const std::filesystem::path& exe) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testsupport::ReadFileText(entry.path() / "stat");
    const size_t fields = stat.rfind(')');
    if (fields == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(stat.c_str() + fields + 1, " %c %d", &state, &parent) != 2) continue;
    std::error_code unreadable;
    if (parent == getpid() && state != 'Z' && std::filesystem::read_symlink(entry.path() / "exe", unreadable) == exe) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The installer is a script whose interpreter is a copy of the shell under
// a name of its own, so that its process is told apart from any other; it
// runs until the test writes a line to the named pipe the test holds open.
TEST(LaunchInstaller, TheInstallerRunsWhenTheCallReturnsAndItsExitIsReapedLater) {
  testsupport::tempDir dir;
  const std::filesystem::path shell = dir.Path() / "installer-shell";
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), shell);
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  const platform::testsupport::HeldFifo release(dir.Path() / "release");
  ASSERT_TRUE(release.Ready());
  const std::filesystem::path installer = dir.Path() / "tamrel-setup-2026121300725.exe";
  writeProgram(installer, "#!" + shell.string() + "\nread line < " + release.Path().string() + "\nexit 7\n");

  auto exited = std::make_shared<std::promise<int>>();
  ASSERT_FALSE(launchInstaller(installer.string(), [exited](const base::Result<platform::ProcessResult>& ended) {
    exited->set_value(ended ? ended->exitCode : -100);
  }));
  const std::vector<pid_t> running = childrenRunning(shell);
  EXPECT_EQ(running.size(), 1u) << "the installer was not running when the launch returned";
  auto reaped = exited->get_future();
  EXPECT_EQ(reaped.wait_for(0s), std::future_status::timeout) << "reaped before the installer ended";

  ASSERT_TRUE(release.Write("go\n"));
  ASSERT_EQ(reaped.wait_for(kFaultBound), std::future_status::ready);
  EXPECT_EQ(reaped.get(), 7);
  EXPECT_TRUE(childrenRunning(shell).empty());
}

TEST(LaunchInstaller, AFileThatCannotStartIsTheCallsError) {
  testsupport::tempDir dir;
  const std::filesystem::path noInterpreter = dir.Path() / "no-interpreter.exe";
  writeProgram(noInterpreter, "#!" + (dir.Path() / "missing-shell").string() + "\nexit 0\n");
  const std::filesystem::path foreignFormat = dir.Path() / "foreign-format.exe";
  writeProgram(foreignFormat, std::string("MZ\x90\0\x03\0\0\0", 8));
  const std::filesystem::path notAFile = dir.Path() / "folder.exe";
  std::filesystem::create_directory(notAFile);
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {"blank path", "  ", "安装包路径为空"},
      {"no such file", "/nonexistent/tamrel-setup-1.exe", "启动安装包失败: "},
      {"not a regular file", notAFile.string(), "启动安装包失败: not a regular file"},
      {"missing interpreter", noInterpreter.string(),
       "启动安装包失败: exec: \"" + noInterpreter.string() + "\": file not found"},
      {"foreign format", foreignFormat.string(),
       "启动安装包失败: exec: \"" + foreignFormat.string() + "\": Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared, so that a fault that starts a task anyway cannot write into a
    // finished test.
    auto told = std::make_shared<std::atomic<bool>>(false);
    base::Error err = launchInstaller(c.path, [told](const base::Result<platform::ProcessResult>&) { *told = true; });
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    EXPECT_FALSE(*told) << "a program that never started was reported reaped";
  }
}

TEST(UpdateTempInstallerPath, JoinsTheTrimmedVersion) {
  EXPECT_EQ(updateTempInstallerPath("/tmp", " 2026121300725 "), "/tmp/tamrel-setup-2026121300725.exe");
  EXPECT_EQ(updateTempInstallerPath("C:\\Users\\ana\\AppData\\Local\\Temp", "1.2"),
            "C:\\Users\\ana\\AppData\\Local\\Temp\\tamrel-setup-1.2.exe");
}

}  // namespace
}  // namespace tamrel::winclient
