#include "cmd/tamrel-winclient/gui/gui_installer_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

base::Error errnoError(std::string_view step, int code) {
  return base::NewError(std::string(step) + ": " + std::error_code(code, std::generic_category()).message());
}

}  // namespace

base::Result<std::shared_ptr<heldInstaller>> heldInstaller::open(const std::string& path) {
  const int fd = ::open(platform::HostPathOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(errnoError("open installer", errno));
  std::shared_ptr<heldInstaller> held(new heldInstaller(path, fd));
  struct stat st {};
  if (fstat(fd, &st) != 0) return base::Fail(errnoError("stat installer", errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::NewError("open installer: not a regular file"));
  // The download is written owner-only, without the execute bit this
  // system wants of a program it starts.
  if (fchmod(fd, S_IRWXU) != 0) return base::Fail(errnoError("chmod installer", errno));
  return held;
}

heldInstaller::~heldInstaller() { close(fd_); }

std::string heldInstaller::heldPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace tamrel::winclient
