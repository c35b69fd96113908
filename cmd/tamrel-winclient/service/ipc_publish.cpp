#include "cmd/tamrel-winclient/service/ipc_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <vector>

#include "base/encoding.h"
#include "base/random.h"
#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

const base::Error errWinSharedStateTooLarge = base::NewError("Windows shared state exceeds its size limit");

namespace {

// The largest piece one ReadFile or WriteFile call moves.
constexpr platform::DWORD maxIOChunk = 1 << 20;

base::Result<std::u16string> widePath(const std::string& path) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_NAME));
  return *wide;
}

// A fresh owner token: 16 random bytes as 32 lower-case hex digits.
base::Result<std::string> newTemporaryToken() {
  std::array<std::uint8_t, 16> bytes{};
  if (base::Error err = base::RandomBytes(bytes)) return base::Fail(err);
  return base::HexEncode(bytes);
}

base::Error writeAll(platform::HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto chunk = static_cast<platform::DWORD>(std::min<std::size_t>(bytes.size(), maxIOChunk));
    platform::DWORD written = 0;
    if (!platform::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return platform::LastWinError();
    if (written == 0) return platform::WinError(platform::ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
  return {};
}

// At most limit bytes of the file from where it stands.
base::Result<std::string> readUpTo(platform::HANDLE file, std::size_t limit) {
  std::string bytes;
  std::vector<char> buffer(maxIOChunk);
  while (bytes.size() < limit) {
    auto chunk = static_cast<platform::DWORD>(std::min<std::size_t>(limit - bytes.size(), buffer.size()));
    platform::DWORD read = 0;
    if (!platform::ReadFile(file, buffer.data(), chunk, &read, nullptr)) return base::Fail(platform::LastWinError());
    if (read == 0) break;
    bytes.append(buffer.data(), read);
  }
  return bytes;
}

base::Error pathError(std::string_view operation, const std::string& path, int errnoValue) {
  return base::Errorf("{} {}: {}", operation, path, std::generic_category().message(errnoValue));
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The plain writer for directories outside the shared one: a private
// temporary file beside the target, renamed over it. No flush: a crash may
// lose the newest state but never leaves a torn file under the name.
base::Error writeLocalWinStateFile(const std::string& windowsOrHostPath, std::string_view bytes) {
  const std::string path = platform::HostPathOf(windowsOrHostPath);
  std::random_device seed;
  std::uniform_int_distribution<std::uint64_t> pick;
  std::string temporary;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary = directoryOf(path) + "/.state-" + std::to_string(pick(seed)) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return pathError("open", temporary, errno);
  }
  if (fd < 0) return pathError("open", temporary, EEXIST);
  base::Error err;
  for (std::string_view rest = bytes; !rest.empty() && !err;) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = pathError("write", temporary, errno);
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !err) err = pathError("close", temporary, errno);
  if (!err && ::rename(temporary.c_str(), path.c_str()) != 0) err = pathError("rename", temporary, errno);
  if (err) ::unlink(temporary.c_str());
  return err;
}

base::Result<std::optional<std::string>> readLocalWinStateFile(const std::string& windowsOrHostPath) {
  const std::string path = platform::HostPathOf(windowsOrHostPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return base::Fail(pathError("open", path, errno));
  }
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int readErrno = errno;
      ::close(fd);
      return base::Fail(pathError("read", path, readErrno));
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

base::Error publishIPCReadOnly(const std::string& path, std::string_view bytes) {
  auto attributes = privilegedIPCAttributes(true);
  if (!attributes) return attributes.error();
  auto token = newTemporaryToken();
  if (!token) return token.error();
  const std::string temporary = path + ".tmp-" + *token;
  auto wideTemporary = widePath(temporary);
  if (!wideTemporary) return wideTemporary.error();
  auto wideTarget = widePath(path);
  if (!wideTarget) return wideTarget.error();

  ipcHandle file(platform::CreateFileW(wideTemporary->c_str(), platform::GENERIC_WRITE, 0, attributes->get(),
                                       platform::CREATE_NEW, platform::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return platform::LastWinError();
  std::vector<base::Error> failures;
  if (base::Error err = writeAll(file.get(), bytes)) failures.push_back(err);
  if (failures.empty() && !platform::FlushFileBuffers(file.get())) failures.push_back(platform::LastWinError());
  if (!platform::CloseHandle(file.release())) failures.push_back(platform::LastWinError());
  if (failures.empty() &&
      !platform::MoveFileExW(wideTemporary->c_str(), wideTarget->c_str(),
                             platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_WRITE_THROUGH)) {
    failures.push_back(platform::LastWinError());
  }
  if (failures.empty()) return {};
  if (!platform::DeleteFileW(wideTemporary->c_str()) && platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND) {
    failures.push_back(platform::LastWinError());
  }
  return base::Join(failures, "; ");
}

base::Error writeWinStateBytes(const std::string& path, std::string_view bytes) {
  if (sharedWinStatePath(path)) return publishIPCReadOnly(path, bytes);
  return writeLocalWinStateFile(path, bytes);
}

base::Result<std::optional<std::string>> readWinStateBytes(const std::string& path) {
  if (!sharedWinStatePath(path)) return readLocalWinStateFile(path);
  auto opened = openTrustedIPCFile(path, true);
  if (!opened) {
    if (std::optional<std::int64_t> code = opened.error().Code(platform::kWindowsErrorCategory);
        code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>{};
    }
    return base::Fail(opened.error());
  }
  auto bytes = readUpTo(opened->file.get(), maxSharedWinStateBytes + 1);
  if (!bytes) return base::Fail(bytes.error());
  if (bytes->size() > maxSharedWinStateBytes) return base::Fail(errWinSharedStateTooLarge);
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace tamrel::winclient
