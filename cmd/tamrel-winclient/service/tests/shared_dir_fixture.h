// Test support: a drive root holding C:\ProgramData\Tamrel\winclient with
// the descriptors an installer gives it, and files made there with a chosen
// owner and kept descriptor, as the security stand-in reads them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/testsupport/scoped_environment.h"
#include "platform/file_security.h"
#include "platform/tests/drive_root_fixture.h"

namespace tamrel::winclient::testing {

using platform::testing::kNobody;

inline constexpr std::string_view kParentDir = "C:\\ProgramData\\Tamrel";
inline constexpr std::string_view kStateDir = "C:\\ProgramData\\Tamrel\\winclient";
inline constexpr std::string_view kParentSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200a9;;;BU)";
inline constexpr std::string_view kStateDirSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xa01200ab;;;BU)";
inline constexpr std::string_view kPublishedSddl = "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";

// The SID of an ordinary user as the stand-in maps uid 1000.
inline constexpr uid_t kUser = 1000;
inline constexpr std::string_view kUserSid = "S-1-5-21-0-0-0-1000";

class SharedDirTest : public platform::testing::DriveRootTest {
 protected:
  void SetUp() override {
    DriveRootTest::SetUp();
    ASSERT_EQ(mkdir(LinuxPath("C:\\ProgramData").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(LinuxPath(kParentDir).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(LinuxPath(kStateDir).c_str(), 0755), 0);
    ASSERT_TRUE(SetSddl(kParentDir, kParentSddl));
    ASSERT_TRUE(SetSddl(kStateDir, kStateDirSddl));
  }

  // Keeps sddl as the descriptor of the file or directory at windows.
  bool SetSddl(std::string_view windows, std::string_view sddl) const {
    std::optional<platform::SecurityDescriptor> descriptor = platform::ParseSddl(sddl);
    int fd = open(LinuxPath(windows).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool ok = descriptor && fd >= 0 && fstat(fd, &st) == 0 && platform::WriteFileSecurity(fd, st, *descriptor);
    if (fd >= 0) close(fd);
    return ok;
  }

  // Keeps text as it is, even one the stand-ins would never write (no DACL).
  bool SetRawSddl(std::string_view windows, std::string_view text) const {
    return setxattr(LinuxPath(windows).c_str(), platform::kSecurityAttributeName, text.data(), text.size(), 0) == 0;
  }

  // The descriptor text kept with the file or directory at windows; empty
  // when none is.
  std::string KeptSddl(std::string_view windows) const {
    std::string text(4096, '\0');
    ssize_t size = getxattr(LinuxPath(windows).c_str(), platform::kSecurityAttributeName, text.data(), text.size());
    text.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return text;
  }

  // A file with content, owned by uid, with sddl kept unless it is empty.
  void MakeFile(std::string_view windows, std::string_view content, std::string_view sddl, uid_t uid = 0) const {
    WriteText(windows, content);
    ASSERT_EQ(chown(LinuxPath(windows).c_str(), uid, uid), 0);
    if (!sddl.empty()) {
      ASSERT_TRUE(SetSddl(windows, sddl));
    }
  }

  static std::string Path(std::string_view dir, std::string_view name) {
    return std::string(dir) + "\\" + std::string(name);
  }

  base::testsupport::ScopedEnvironment noProgramData_{"ProgramData", std::nullopt};
};

}  // namespace tamrel::winclient::testing
