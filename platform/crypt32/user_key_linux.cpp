#include "platform/crypt32/user_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/random.h"
#include "platform/crypt32.h"
#include "platform/user_directory_linux.h"

namespace tamrel::platform::crypt32 {

namespace {

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

DWORD FromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:  // a symbolic link where the key or its directory should be
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EDQUOT: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The key directory: an absolute $TAMREL_DPAPI_DIR, else under an absolute
// $HOME; empty when neither is usable.
std::string KeyDirectory() {
  return UserDirectoryFromEnvironment(kDataProtectionDirectoryVariable, kDefaultDataProtectionDirectory);
}

DWORD MakeDirectories(const std::string& dir) {
  const int err = MakePrivateDirectories(dir);
  return err == 0 ? ERROR_SUCCESS : FromErrno(err);
}

// Whoever else can write the directory could swap the key, and whoever else
// owns a file can read or replace it: both are refused.
bool OwnedPrivately(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

DWORD OpenKeyDirectory(const std::string& dir, int& fd) {
  fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A symbolic link fails as "not a directory" when both flags are given.
    struct stat link {};
    if (err == ENOTDIR && lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return ERROR_ACCESS_DENIED;
    return FromErrno(err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return FromErrno(errno);
  return OwnedPrivately(st) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD ReadKey(int dir_fd, UserKey& key) {
  Descriptor file(openat(dir_fd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return FromErrno(errno);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode) || !OwnedPrivately(st)) return ERROR_ACCESS_DENIED;
  if (st.st_size != static_cast<off_t>(UserKey::size())) return ERROR_INVALID_DATA;
  std::size_t got = 0;
  while (got < UserKey::size()) {
    ssize_t n = read(file.get(), key.data() + got, UserKey::size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) return ERROR_INVALID_DATA;
    got += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

DWORD WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Writes a new key under a temporary name and links it in as "key" only when
// it is whole and on disk, so a reader never sees half a key and a key that
// protected data is never replaced: when another process links its key first,
// that one is read and used.
DWORD CreateKey(int dir_fd, UserKey& key) {
  std::uint8_t suffix[8];
  if (base::RandomBytes(suffix)) return ERROR_NOT_ENOUGH_MEMORY;
  const std::string temporary = fmt::format("{}.{}.new", kKeyFileName, base::HexEncode(suffix));
  DWORD result = ERROR_SUCCESS;
  {
    Descriptor file(openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return FromErrno(errno);
    if (base::RandomBytes({key.data(), UserKey::size()})) result = ERROR_NOT_ENOUGH_MEMORY;
    if (result == ERROR_SUCCESS && fchmod(file.get(), 0600) != 0) result = FromErrno(errno);
    if (result == ERROR_SUCCESS) result = WriteAll(file.get(), key.data(), UserKey::size());
    if (result == ERROR_SUCCESS && fsync(file.get()) != 0) result = FromErrno(errno);
  }
  if (result == ERROR_SUCCESS && linkat(dir_fd, temporary.c_str(), dir_fd, kKeyFileName, 0) != 0) {
    result = errno == EEXIST ? ReadKey(dir_fd, key) : FromErrno(errno);
  }
  unlinkat(dir_fd, temporary.c_str(), 0);
  if (result == ERROR_SUCCESS && fsync(dir_fd) != 0) result = FromErrno(errno);
  return result;
}

}  // namespace

DWORD LoadOrCreateUserKey(UserKey& key) {
  const std::string dir = KeyDirectory();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  if (DWORD made = MakeDirectories(dir); made != ERROR_SUCCESS) return made;
  int raw_fd = -1;
  DWORD opened = OpenKeyDirectory(dir, raw_fd);
  Descriptor dir_fd(raw_fd);
  if (opened != ERROR_SUCCESS) return opened;
  DWORD read = ReadKey(dir_fd.get(), key);
  return read == ERROR_FILE_NOT_FOUND ? CreateKey(dir_fd.get(), key) : read;
}

DWORD LoadUserKey(UserKey& key) {
  const std::string dir = KeyDirectory();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  int raw_fd = -1;
  DWORD opened = OpenKeyDirectory(dir, raw_fd);
  Descriptor dir_fd(raw_fd);
  if (opened != ERROR_SUCCESS) return opened;
  return ReadKey(dir_fd.get(), key);
}

}  // namespace tamrel::platform::crypt32
