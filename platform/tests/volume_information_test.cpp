// Volume paths and flags under the drive root: the volume is the drive unless
// another file system is mounted inside it, and only a file system that keeps
// descriptors reports persistent ACLs.
#include <sched.h>
#include <sys/mount.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/tests/drive_root_fixture.h"

namespace tamrel::platform::testing {
namespace {

constexpr DWORD kVolumeChars = 260;

// A failed call gives a text that equals no volume path, so a plain comparison with the expected
// path catches the failure too.
std::u16string VolumePath(std::string_view path) {
  WCHAR volume[kVolumeChars] = {};
  if (!GetVolumePathNameW(Wide(path).c_str(), volume, kVolumeChars)) return u"<failed>";
  return volume;
}

struct Volume {
  DWORD flags = 0;
  std::u16string fileSystem;
};

// Asks for the flags and the file system name alone, passing null for the other outputs. Nothing
// comes back when the call fails, so callers must test the result before reading it.
std::optional<Volume> VolumeOf(std::u16string_view root) {
  Volume volume;
  WCHAR name[16] = {};
  if (!GetVolumeInformationW(std::u16string(root).c_str(), nullptr, 0, nullptr, nullptr, &volume.flags, name, 16)) {
    return std::nullopt;
  }
  volume.fileSystem = name;
  return volume;
}

class VolumeInformationTest : public DriveRootTest {};

TEST_F(VolumeInformationTest, TheDriveIsTheVolumeOfAnyPathOnIt) {
  ASSERT_EQ(mkdir(LinuxPath("C:\\ProgramData").c_str(), 0755), 0);
  // The path need not exist: neither Tamrel nor not-yet was created. Forward slashes are accepted,
  // yet the answer is still written with a backslash.
  for (std::string_view path : {"C:\\", "C:\\ProgramData", "C:\\ProgramData\\Tamrel\\not-yet", "C:/ProgramData"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(VolumePath(path), u"C:\\");
  }
  std::optional<Volume> drive = VolumeOf(u"C:\\");
  ASSERT_TRUE(drive);
  EXPECT_NE(drive->flags & FILE_PERSISTENT_ACLS, 0u);
  EXPECT_EQ(drive->fileSystem, u"NTFS");
}

TEST_F(VolumeInformationTest, RefusesWhatIsNoVolumeRootOrDoesNotFit) {
  // The answer "C:\" takes four characters with its ending zero, so three is one too few.
  WCHAR tiny[3] = {};
  EXPECT_FALSE(GetVolumePathNameW(u"C:\\ProgramData", tiny, 3));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(GetVolumePathNameW(u"relative\\path", tiny, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // A root must end in a backslash, and it must name a drive that is there.
  EXPECT_FALSE(VolumeOf(u"C:"));
  EXPECT_FALSE(VolumeOf(u"D:\\"));
}

// A file system without user extended attributes (as FAT has none) mounted
// inside the drive, in a private mount namespace.
TEST_F(VolumeInformationTest, AFileSystemThatDropsDescriptorsHasNoPersistentAcls) {
  TAMREL_REQUIRE_ROOT();
  ASSERT_EQ(mkdir(LinuxPath("C:\\removable").c_str(), 0755), 0);
  const std::string mountPoint = LinuxPath("C:\\removable");
  // Runs in a child so that the mount and its namespace end with it. The exit code carries the
  // result: 100 for a failed setup, 1 to 3 for the check that failed.
  const int code = RunInChild([&] {
    // The order matters. Making every mount private after the unshare keeps the ramfs from
    // spreading back to the parent's namespace, and state is created last so that it lies on the
    // ramfs and not beneath it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0 || mkdir((mountPoint + "/state").c_str(), 0755) != 0) {
      return 100;
    }
    if (VolumePath("C:\\removable\\state\\file") != u"C:\\removable\\") return 1;
    std::optional<Volume> removable = VolumeOf(u"C:\\removable\\");
    if (!removable || (removable->flags & FILE_PERSISTENT_ACLS) != 0 || removable->fileSystem != u"FAT") return 2;
    // The drive root must still be its own volume while another one is mounted inside it.
    return VolumePath("C:\\") == u"C:\\" ? 0 : 3;
  });
  if (code == 100) TAMREL_SKIP_PRIVILEGED("no private mount namespace with ramfs");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tamrel::platform::testing
