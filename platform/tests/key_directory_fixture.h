// Test support for data protection: a fresh key directory per test, named by
// TAMREL_DPAPI_DIR for the test's duration (the old value back afterwards),
// and a child process under another user for the cases that need two.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "platform/crypt32.h"

namespace tamrel::platform::testsupport {

using base::testsupport::ScopedEnvironment;

class KeyDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrel-dpapi-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    keyDirectory_.emplace(kDataProtectionDirectoryVariable, KeyDirectory().string());
  }
  void TearDown() override {
    keyDirectory_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Not made until the first protection.
  std::filesystem::path KeyDirectory() const { return root_ / "dpapi"; }
  std::filesystem::path KeyFile() const { return KeyDirectory() / "key"; }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnvironment> keyDirectory_;
};

inline constexpr uid_t kOtherUser = 65534;

// Runs body in a child that has become uid (its group too) and gives its exit
// code; -1 when the child could not change user or did not exit. body must
// only use what is safe after fork in a single-threaded test.
inline int RunAsUser(uid_t uid, const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace tamrel::platform::testsupport
