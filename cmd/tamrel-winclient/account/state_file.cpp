/*
 * Stores small records by writing a complete temporary file and renaming it over the final name. A
 * caller makes the directory, derives the path with stateFilePath, writes the temporary and then
 * commits it. Between the last two steps the temporary belongs to the caller; a failure inside
 * either step removes it.
 */
#include "cmd/tamrel-winclient/account/state_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <array>

#include "base/encoding.h"
#include "base/random.h"
#include "platform/drive_paths.h"

namespace tamrel::winclient {

namespace {

base::Error pathError(std::string_view operation, std::string_view path, int errnoValue) {
  return base::Errorf("{} {}: {}", operation, path, std::generic_category().message(errnoValue));
}

base::Error makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  // Kept because the stat below may overwrite errno.
  int mkdirErrno = errno;
  struct stat info {};
  if (mkdirErrno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  // An existing entry that is not a directory is reported as ENOTDIR, which says more than EEXIST.
  return pathError("mkdir", path, mkdirErrno == EEXIST ? ENOTDIR : mkdirErrno);
}

base::Error writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", path, errno);
    // A write may take only part: after 3 of 10 bytes the loop goes on with the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Renamed over the record next; without this a crash could leave the
  // record's name on an empty file.
  if (::fsync(fd) != 0) return pathError("sync", path, errno);
  return {};
}

}  // namespace

std::string randomTemporaryToken() {
  std::array<std::uint8_t, 8> bytes{};
  base::IgnoreError(base::RandomBytes(bytes), "the system's random source does not fail once initialised");
  return base::HexEncode(bytes);
}

std::string stateFilePath(std::string_view dir, std::string_view name) {
  std::string path = platform::HostPathOf(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

base::Error createStateDirectory(std::string_view dir) {
  const std::string path = platform::HostPathOf(dir);
  // Starting at 1 skips the root's slash. "/a/b/c" makes "/a" and "/a/b" here, and the last call
  // makes "/a/b/c".
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (auto err = makeDirectory(path.substr(0, slash))) return err;
  }
  // With a trailing slash the loop has already made the last directory.
  if (path.empty() || path.back() == '/') return {};
  return makeDirectory(path);
}

base::Result<std::string> writeStateTemporary(const std::string& path, std::string_view bytes,
                                              const temporaryTokenSource& nextToken) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < stateTemporaryAttempts && fd < 0; ++attempt) {
    temporary = path + ".tmp-" + nextToken();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is worth another draw; other errors would not depend on the token.
    if (fd < 0 && errno != EEXIST) return base::Fail(pathError("open", temporary, errno));
  }
  if (fd < 0) return base::Fail(pathError("open", temporary, EEXIST));
  base::Error err = writeAll(fd, temporary, bytes);
  // The close comes first in the condition so that it runs even after a failed write, whose error
  // is kept.
  if (::close(fd) != 0 && !err) err = pathError("close", temporary, errno);
  if (err) {
    ::unlink(temporary.c_str());
    return base::Fail(err);
  }
  return temporary;
}

base::Error commitStateTemporary(const std::string& temporary, const std::string& path) {
  if (::rename(temporary.c_str(), path.c_str()) == 0) return {};
  // Built before the unlink, which could change errno.
  base::Error err = pathError("rename", temporary, errno);
  ::unlink(temporary.c_str());
  return err;
}

}  // namespace tamrel::winclient
