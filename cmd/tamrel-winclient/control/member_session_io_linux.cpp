/*
 * Reads and writes whole files through POSIX descriptors, each held by a guard that closes it on
 * every return path. A failed call becomes an error built from errno, except that a file missing
 * on read is an empty optional. Writing goes open, write, sync, close, and success is reported
 * only when all four have worked.
 */
#include "cmd/tamrel-winclient/control/member_session_io.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tamrel::winclient {

namespace {

base::Error pathError(std::string_view operation, const std::string& path, int errnoValue) {
  return base::Errorf("{} {}: {}", operation, path, std::generic_category().message(errnoValue));
}

class scopedFd {
 public:
  explicit scopedFd(int fd) : fd_(fd) {}
  ~scopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  scopedFd(const scopedFd&) = delete;
  scopedFd& operator=(const scopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure of the close itself is seen.
  int release() {
    int result = ::close(fd_);
    // Cleared even when the close failed, so that the destructor does not close the number again;
    // by then another open may have been given it.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

base::Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  scopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    // errno is read while the error is built, before any destructor here can call close and change
    // it.
    return base::Fail(pathError("open", path, errno));
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(pathError("read", path, errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

base::Error writeOwnerOnlyFile(const std::string& path, std::string_view bytes) {
  scopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return pathError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", path, errno);
    // write may take fewer bytes than offered: 4 of 10 leaves 6 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The file is renamed over the session next; without this a crash could
  // leave the new name on an empty file.
  if (::fsync(fd.get()) != 0) return pathError("sync", path, errno);
  if (fd.release() != 0) return pathError("close", path, errno);
  return {};
}

}  // namespace tamrel::winclient
