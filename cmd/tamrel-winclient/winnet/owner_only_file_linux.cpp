#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/tamrel-winclient/winnet/owner_only_file.h"

namespace tamrel::winclient {

namespace {

base::Error pathError(std::string_view operation, const std::filesystem::path& path, int error) {
  return base::Errorf("{} {}: {}", operation, path.string(), std::strerror(error));
}

}  // namespace

base::Error writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes) {
  // A fresh file every time: an exclusive create never opens what an earlier
  // run or anyone else left under the name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      base::Error err = pathError("write", path, n < 0 ? errno : EIO);
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return pathError("close", path, errno);
  return {};
}

}  // namespace tamrel::winclient
