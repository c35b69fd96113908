#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/random.h"
#include "cmd/tamrel-winclient/updates/qt_stage_dir.h"
#include "platform/drive_paths.h"
#include "platform/file_security.h"
#include "platform/utf16.h"

namespace tamrel::winclient {

namespace {

// The folder the known-folder lookup gives for local application data: the
// profile's value, which the environment carries here.
std::string localAppDataFolder() {
  const char* value = std::getenv("LOCALAPPDATA");
  return value != nullptr ? value : "";
}

bool isAbsoluteDrivePath(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::string> linuxPath(std::string_view drivePath) {
  auto wide = platform::Utf8ToUtf16(drivePath);
  if (!wide) return std::nullopt;
  return platform::LinuxPathOf(*wide);
}

// A drive is fixed here when its folder under the drive root is there.
bool isFixedDrive(std::string_view drivePath) {
  auto root = linuxPath(fmt::format("{}:\\", drivePath[0]));
  struct stat st {};
  return root && stat(root->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Error errnoError(std::string_view what, int code) {
  return base::Errorf("{}: {}", what, std::error_code(code, std::generic_category()).message());
}

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) close(fd);
  }
};

// mkdir with the descriptor kept. The folder is made owner-only, so nobody
// else can use it before the descriptor is in place.
base::Error makeDirectory(const std::string& path, const platform::SecurityDescriptor& descriptor, bool existingOK,
                          bool& made) {
  made = false;
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST && existingOK) return {};
    return errnoError("create staging directory", errno);
  }
  made = true;
  fdCloser dir{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st {};
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0) return errnoError("open staging directory", errno);
  if (auto kept = platform::WriteFileSecurity(dir.fd, st, descriptor); !kept) {
    return base::Errorf("protect staging directory: Windows error {}", kept.error());
  }
  return {};
}

base::Error checkPrivateRoot(const std::string& root, const platform::SecurityDescriptor& expected) {
  const base::Error invalidRoot = base::NewError("invalid staging root");
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return invalidRoot;
  fdCloser dir{open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  // A link put in between the two looks is a reparse point.
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0) return base::NewError("staging root is a reparse point");
  auto actual = platform::ReadFileSecurity(dir.fd, st);
  if (!actual || actual->owner != expected.owner || !qtStageRootDACLMatches(*actual, expected)) {
    return base::NewError("staging root is not private");
  }
  return {};
}

}  // namespace

base::Result<std::string> newQtUpdatePrivateDir() {
  std::string localAppData = localAppDataFolder();
  if (!isAbsoluteDrivePath(localAppData)) return base::Fail(base::NewError("LocalAppData is not a local drive path"));
  if (!isFixedDrive(localAppData)) return base::Fail(base::NewError("LocalAppData is not on a fixed drive"));
  while (localAppData.size() > 3 && (localAppData.back() == '\\' || localAppData.back() == '/')) localAppData.pop_back();

  const platform::SecurityDescriptor descriptor = qtStageDescriptor(platform::SidOfUid(geteuid()));
  const std::string rootPath = fmt::format("{}\\{}", localAppData, qtStageRootName);
  auto root = linuxPath(rootPath);
  if (!root) return base::Fail(base::NewError("LocalAppData is not a local drive path"));
  bool made = false;
  if (auto err = makeDirectory(*root, descriptor, true, made)) return base::Fail(err);
  if (auto err = checkPrivateRoot(*root, descriptor)) return base::Fail(err);

  std::array<std::uint8_t, 16> random{};
  if (auto err = base::RandomBytes(random)) return base::Fail(err);
  const std::string name = fmt::format("{}{}", qtStageDirPrefix, base::HexEncode(random));
  if (auto err = makeDirectory(*root + "/" + name, descriptor, false, made)) {
    if (made) rmdir((*root + "/" + name).c_str());
    return base::Fail(err);
  }
  return fmt::format("{}\\{}", rootPath, name);
}

}  // namespace tamrel::winclient
