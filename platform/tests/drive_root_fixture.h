// Test support for the file and security stand-ins: a fresh drive root in a
// temporary folder (drive C is "<root>/c"), handles that close themselves,
// and a child process under another uid for what Linux permissions decide.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/testsupport/privileged.h"

namespace tamrel::platform::testing {

// The uid (and gid) that Debian gives nobody.
inline constexpr uid_t kNobody = 65534;

inline std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

class DriveRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-drive-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Other uids in child processes must reach the files below.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/c").c_str(), 0755), 0);
    ASSERT_EQ(setenv(kDriveRootVariable, root_.c_str(), 1), 0);
  }

  void TearDown() override {
    unsetenv(kDriveRootVariable);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // "C:\a\b" → "<root>/c/a/b" (ASCII paths under drive C only).
  std::string LinuxPath(std::string_view windows) const {
    std::string rest(windows.substr(3));
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return root_ + "/c/" + rest;
  }

  static HANDLE Open(std::string_view windows, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0,
                     SECURITY_ATTRIBUTES* attributes = nullptr) {
    return CreateFileW(Wide(windows).c_str(), access, share, attributes, disposition, flags, nullptr);
  }

  void WriteText(std::string_view windows, std::string_view text) const {
    std::ofstream(LinuxPath(windows), std::ios::binary) << text;
  }

  std::string ReadText(std::string_view windows) const {
    std::ifstream in(LinuxPath(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
};

// Runs body in a forked child and gives its exit code, or -1 when it did not
// exit. body must not use GoogleTest assertions; it reports through its
// result.
inline int RunInChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// RunInChild under uid, with the gid of the same number and no other groups;
// 100 when the child could not become that user.
inline int RunAsUser(uid_t uid, const std::function<int()>& body) {
  return RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 100;
    return body();
  });
}

}  // namespace tamrel::platform::testing

// Ends the test unless the process may take another uid.
#define TAMREL_REQUIRE_ROOT()                                                    \
  do {                                                                           \
    if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root to act as another uid"); \
  } while (false)
