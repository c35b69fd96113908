#include "bridge/crash_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "bridge/crash_record.h"

namespace tamrel::bridge {
namespace {

// Serialises every read-modify-write of any spool, whatever its directory;
// upload tasks may still hold it while the process ends, so it is never
// destroyed.
std::mutex& crashSpoolMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failed close can be reported.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

base::Error errnoError(std::string_view op, std::string_view path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

std::string spoolPath(const std::string& dir) { return (std::filesystem::path(dir) / crashSpoolFileName).string(); }

// A directory or file this user does not own could be swapped or read by
// its owner, so it is refused even when it can be opened.
base::Error checkOwned(int fd, std::string_view path, bool wantDirectory) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return base::Errorf("open {}: not a {}", path, wantDirectory ? "directory" : "regular file");
  }
  if (st.st_uid != ::geteuid()) {
    return base::Errorf("open {}: owned by uid {}, not {}", path, st.st_uid, ::geteuid());
  }
  return {};
}

base::Result<ScopedFd> openSpoolDir(const std::string& dir) {
  ScopedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return base::Fail(errnoError("open", dir, errno));
  if (auto err = checkOwned(fd.get(), dir, /*wantDirectory=*/true)) return base::Fail(err);
  return fd;
}

base::Error makeDirs(const std::string& dir) {
  std::filesystem::path partial;
  for (const auto& component : std::filesystem::path(dir)) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("mkdir", partial.string(), errno);
  }
  return {};
}

base::Result<ScopedFd> makeSpoolDir(const std::string& dir) {
  if (auto err = makeDirs(dir)) return base::Fail(err);
  return openSpoolDir(dir);
}

// O_NONBLOCK keeps a planted FIFO from blocking the open; it means nothing
// for the regular file that the owner check then insists on.
base::Result<ScopedFd> openSpoolFile(int dirFd, const std::string& dir, int flags) {
  const std::string path = spoolPath(dir);
  ScopedFd fd(::openat(dirFd, crashSpoolFileName.data(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::Fail(errnoError("open", path, errno));
  if (auto err = checkOwned(fd.get(), path, /*wantDirectory=*/false)) return base::Fail(err);
  return fd;
}

base::Error writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<std::string> readSpool(int dirFd, const std::string& dir) {
  auto fd = openSpoolFile(dirFd, dir, O_RDONLY);
  if (!fd) return base::Fail(fd.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(errnoError("read", spoolPath(dir), errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> splitLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    const std::string_view line = content.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// A random name, so that a file left by a process that ended mid-rewrite
// never stands in the way.
base::Result<std::string> temporaryName() {
  std::uint64_t suffix = 0;
  if (auto err = base::RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(&suffix), sizeof suffix))) {
    return base::Fail(err);
  }
  return fmt::format(".{}.{:016x}.tmp", crashSpoolFileName, suffix);
}

// The kept lines go to a new file that replaces the spool only once it is
// complete and on disk, so a process ended at any point leaves the old
// spool or the new one, never a cut one.
void rewriteSpool(int dirFd, const std::string& dir, const std::vector<std::string>& lines) {
  auto name = temporaryName();
  if (!name) {
    base::Logf("tamrel/bridge: 崩溃暂存重写失败（已吞掉）：{}", name.error());
    return;
  }
  const std::string tempPath = (std::filesystem::path(dir) / *name).string();
  ScopedFd fd(::openat(dirFd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    base::Logf("tamrel/bridge: 崩溃暂存重写失败（已吞掉）：{}", errnoError("open", tempPath, errno));
    return;
  }
  const auto discard = [&] { ::unlinkat(dirFd, name->c_str(), 0); };
  for (const auto& line : lines) {
    auto err = writeAll(fd.get(), line + '\n', tempPath);
    if (err) {
      base::Logf("tamrel/bridge: 崩溃暂存重写失败（已吞掉）：{}", err);
      discard();
      return;
    }
  }
  if (::fsync(fd.get()) != 0) {
    base::Logf("tamrel/bridge: 崩溃暂存重写失败（已吞掉）：{}", errnoError("fsync", tempPath, errno));
    discard();
    return;
  }
  if (fd.Close() != 0) {
    base::Logf("tamrel/bridge: 崩溃暂存关闭失败（已吞掉）：{}", errnoError("close", tempPath, errno));
    discard();
    return;
  }
  if (::renameat(dirFd, name->c_str(), dirFd, crashSpoolFileName.data()) != 0) {
    base::Logf("tamrel/bridge: 崩溃暂存重写失败（已吞掉）：{}", errnoError("rename", tempPath, errno));
    discard();
    return;
  }
  // Makes the rename itself durable; the new spool is already in place,
  // so a failure here changes nothing that could be reported.
  ::fsync(dirFd);
}

void trimSpool(int dirFd, const std::string& dir) {
  auto content = readSpool(dirFd, dir);
  if (!content) {
    base::Logf("tamrel/bridge: 崩溃暂存读取失败（已吞掉）：{}", content.error());
    return;
  }
  std::vector<std::string> kept;
  std::size_t total = 0;
  for (auto& line : splitLines(*content)) {
    if (!decodesAsCrashRecord(line)) continue;
    total += line.size() + 1;
    kept.push_back(std::move(line));
  }
  std::size_t first = 0;
  while (kept.size() - first > 1 && (kept.size() - first > crashSpoolMaxEntries || total > crashSpoolMaxBytes)) {
    total -= kept[first].size() + 1;
    ++first;
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
  rewriteSpool(dirFd, dir, kept);
}

}  // namespace

std::string defaultCrashSpoolDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  return (base / crashSpoolDirName).string();
}

void appendCrashSpool(const std::string& dir, std::string_view line) {
  std::lock_guard lock(crashSpoolMu());
  auto dirFd = makeSpoolDir(dir);
  if (!dirFd) {
    base::Logf("tamrel/bridge: 崩溃暂存目录创建失败（已吞掉）：{}", dirFd.error());
    return;
  }
  auto fd = openSpoolFile(dirFd->get(), dir, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) {
    base::Logf("tamrel/bridge: 崩溃暂存文件打开失败（已吞掉）：{}", fd.error());
    return;
  }
  const std::string path = spoolPath(dir);
  const base::Error writeErr = writeAll(fd->get(), std::string(line) + '\n', path);
  // An older spool may have been made with wider permissions; it holds user
  // references, so it is narrowed again. Failing that, the record is still
  // written and the spool still usable.
  ::fchmod(fd->get(), 0600);
  const base::Error closeErr = fd->Close() != 0 ? errnoError("close", path, errno) : base::Error{};
  if (writeErr || closeErr) {
    base::Logf("tamrel/bridge: 崩溃暂存写入失败（已吞掉）：{}", writeErr ? writeErr : closeErr);
    return;
  }
  trimSpool(dirFd->get(), dir);
}

void removeCrashSpoolLine(const std::string& dir, std::string_view line) {
  std::lock_guard lock(crashSpoolMu());
  auto dirFd = openSpoolDir(dir);
  if (!dirFd) {
    base::Logf("tamrel/bridge: 崩溃暂存读取失败（已吞掉）：{}", dirFd.error());
    return;
  }
  auto content = readSpool(dirFd->get(), dir);
  if (!content) {
    base::Logf("tamrel/bridge: 崩溃暂存读取失败（已吞掉）：{}", content.error());
    return;
  }
  auto lines = splitLines(*content);
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (*it == line) {
      lines.erase(it);
      rewriteSpool(dirFd->get(), dir, lines);
      return;
    }
  }
}

}  // namespace tamrel::bridge
