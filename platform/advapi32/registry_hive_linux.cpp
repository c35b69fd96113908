#include "platform/advapi32/registry_hive.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/user_directory_linux.h"
#include "platform/utf16.h"
#include "platform/winreg.h"

namespace tamrel::platform::registry {

namespace {

// The files of one hive: the hive, its writers' lock and the temporary
// that replaces it.
struct HiveFiles {
  const char* hive;
  const char* lock;
  const char* temporary;
};

HiveFiles FilesOf(HiveName name) {
  if (name == HiveName::kLocalMachine) return {kLocalMachineHiveFileName, "HKLM.lock", "HKLM.json.tmp"};
  return {kCurrentUserHiveFileName, "HKCU.lock", "HKCU.json.tmp"};
}
constexpr const char* kStringType = "REG_SZ";

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

DWORD FromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EROFS, ELOOP (a symbolic link in the way)
  }
}

// An absolute $TAMREL_REGISTRY_DIR, else under an absolute $HOME; empty when
// neither is usable.
std::string HiveDirectory() {
  return UserDirectoryFromEnvironment(kRegistryDirectoryVariable, kDefaultRegistryDirectory);
}

DWORD MakeDirectories(const std::string& dir) {
  const int err = MakePrivateDirectories(dir);
  return err == 0 ? ERROR_SUCCESS : FromErrno(err);
}

// Whoever else owns the hive, or can write it or its directory, could put a
// program into the user's Run key: both are refused.
bool OwnedPrivately(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

DWORD OpenHiveDirectory(const std::string& dir, Descriptor& fd) {
  fd.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    // A symbolic link fails as "not a directory" when both flags are given.
    struct stat link {};
    if (err == ENOTDIR && lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return ERROR_ACCESS_DENIED;
    return FromErrno(err);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return FromErrno(errno);
  return OwnedPrivately(st) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::optional<std::u16string> TextOf(const nlohmann::json& field) {
  if (!field.is_string()) return std::nullopt;
  return Utf8ToUtf16(field.get_ref<const std::string&>());
}

DWORD DecodeHive(const std::string& text, Hive& hive) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("keys") || !document["keys"].is_array()) return ERROR_INVALID_DATA;
  Hive decoded;
  for (const nlohmann::json& entry : document["keys"]) {
    if (!entry.is_object() || !entry.contains("path") || !entry.contains("values") || !entry["values"].is_array()) {
      return ERROR_INVALID_DATA;
    }
    auto path = TextOf(entry["path"]);
    if (!path) return ERROR_INVALID_DATA;
    Key key{*path, {}};
    for (const nlohmann::json& value : entry["values"]) {
      if (!value.is_object() || !value.contains("name") || !value.contains("type") || !value.contains("data") ||
          value["type"] != kStringType) {
        return ERROR_INVALID_DATA;
      }
      auto name = TextOf(value["name"]);
      auto data = TextOf(value["data"]);
      if (!name || !data) return ERROR_INVALID_DATA;
      key.values.push_back({*name, *data});
    }
    decoded.keys.push_back(std::move(key));
  }
  hive = std::move(decoded);
  return ERROR_SUCCESS;
}

// Names and strings were checked to be whole UTF-16 when they were set.
std::string EncodeHive(const Hive& hive) {
  auto utf8 = [](const std::u16string& text) { return Utf16ToUtf8(text.c_str()).value_or(std::string()); };
  nlohmann::json keys = nlohmann::json::array();
  for (const Key& key : hive.keys) {
    nlohmann::json values = nlohmann::json::array();
    for (const Value& value : key.values) {
      values.push_back({{"name", utf8(value.name)}, {"type", kStringType}, {"data", utf8(value.data)}});
    }
    keys.push_back({{"path", utf8(key.path)}, {"values", std::move(values)}});
  }
  return nlohmann::json{{"keys", std::move(keys)}}.dump(2) + "\n";
}

DWORD ReadHiveFile(int dir_fd, const HiveFiles& files, Hive& hive) {
  Descriptor file(openat(dir_fd, files.hive, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      hive = {};
      return ERROR_SUCCESS;
    }
    return FromErrno(errno);
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode) || !OwnedPrivately(st)) return ERROR_ACCESS_DENIED;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return DecodeHive(text, hive);
}

DWORD WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ERROR_SUCCESS;
}

// Written whole and synced under a temporary name before it replaces the
// hive, so that a reader, or a crash, sees the old hive or the new one. The
// temporary's fixed name is safe because only the lock holder writes it.
DWORD WriteHiveFile(int dir_fd, const HiveFiles& files, const Hive& hive) {
  DWORD result = ERROR_SUCCESS;
  {
    Descriptor file(
        openat(dir_fd, files.temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return FromErrno(errno);
    if (fchmod(file.get(), 0600) != 0) result = FromErrno(errno);
    if (result == ERROR_SUCCESS) result = WriteAll(file.get(), EncodeHive(hive));
    if (result == ERROR_SUCCESS && fsync(file.get()) != 0) result = FromErrno(errno);
  }
  if (result == ERROR_SUCCESS && renameat(dir_fd, files.temporary, dir_fd, files.hive) != 0) {
    result = FromErrno(errno);
  }
  if (result != ERROR_SUCCESS) {
    unlinkat(dir_fd, files.temporary, 0);
    return result;
  }
  return fsync(dir_fd) == 0 ? ERROR_SUCCESS : FromErrno(errno);
}

DWORD LockWriters(int dir_fd, const HiveFiles& files, Descriptor& lock) {
  lock.reset(openat(dir_fd, files.lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return FromErrno(errno);
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }
  return ERROR_SUCCESS;
}

char16_t UpperCase(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  // The C.UTF-8 locale's mapping stands in for the system's upcase table;
  // like it, it maps single code units and leaves surrogates alone.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (unicode == locale_t{} || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const wint_t upper = towupper_l(unit, unicode);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpperCase(a[i]) != UpperCase(b[i])) return false;
  }
  return true;
}

Key* FindKey(Hive& hive, std::u16string_view path) {
  for (Key& key : hive.keys) {
    if (SameName(key.path, path)) return &key;
  }
  return nullptr;
}

Value* FindValue(Key& key, std::u16string_view name) {
  for (Value& value : key.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

DWORD ReadHive(HiveName name, Hive& hive) {
  const std::string dir = HiveDirectory();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  Descriptor dir_fd;
  DWORD opened = OpenHiveDirectory(dir, dir_fd);
  if (opened == ERROR_FILE_NOT_FOUND) {
    hive = {};
    return ERROR_SUCCESS;
  }
  if (opened != ERROR_SUCCESS) return opened;
  return ReadHiveFile(dir_fd.get(), FilesOf(name), hive);
}

DWORD UpdateHive(HiveName name, const std::function<DWORD(Hive&)>& change) {
  const HiveFiles files = FilesOf(name);
  const std::string dir = HiveDirectory();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  if (DWORD made = MakeDirectories(dir); made != ERROR_SUCCESS) return made;
  Descriptor dir_fd;
  if (DWORD opened = OpenHiveDirectory(dir, dir_fd); opened != ERROR_SUCCESS) return opened;
  Descriptor lock;
  if (DWORD locked = LockWriters(dir_fd.get(), files, lock); locked != ERROR_SUCCESS) return locked;
  Hive hive;
  if (DWORD read = ReadHiveFile(dir_fd.get(), files, hive); read != ERROR_SUCCESS) return read;
  if (DWORD changed = change(hive); changed != ERROR_SUCCESS) return changed;
  return WriteHiveFile(dir_fd.get(), files, hive);
}

}  // namespace tamrel::platform::registry
