#include "cmd/tamrel-winclient/winnet/state_dir_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamrel-winclient/service/ipc_sids.h"
#include "cmd/tamrel-winclient/service/lifecycle_lock.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "platform/advapi32.h"
#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

constexpr mode_t kOwnerOnlyDirectory = 0700;

// A state directory as a drive path, the form the file layer opens.
std::string drivePath(std::string_view dir) {
  if (auto windows = platform::WindowsPathOf(dir)) {
    if (auto text = platform::Utf16ToUtf8(windows->c_str())) return *text;
  }
  return std::string(dir);
}

std::string lockFilePath(const std::string& dir) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(sharedLifecycleLockName);
}

// Creates dir and its missing parents for the owner only.
base::Error makeOwnerOnlyDirectory(const std::string& dir) {
  auto wide = platform::UTF16FromString(dir);
  if (!wide) return wide.error();
  std::optional<std::string> linuxDir = platform::LinuxPathOf(*wide);
  if (!linuxDir) return base::Wrap(platform::WinError(platform::ERROR_INVALID_NAME), "mkdir " + dir);
  for (std::size_t slash = linuxDir->find('/', 1);; slash = linuxDir->find('/', slash + 1)) {
    const std::string prefix = linuxDir->substr(0, slash);
    if (mkdir(prefix.c_str(), kOwnerOnlyDirectory) != 0 && errno != EEXIST) {
      return base::Errorf("mkdir {}: {}", dir, std::strerror(errno));
    }
    if (slash == std::string::npos) return {};
  }
}

// "D:P(A;;GRGW;;;<this process's user>)": the file is its creator's alone, to read and write.
base::Result<std::u16string> ownerOnlySddl() {
  auto user = processUserSidText();
  if (!user) return base::Fail(user.error());
  auto wide = platform::Utf8ToUtf16(*user);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_SID));
  return u"D:P(A;;GRGW;;;" + *wide + u")";
}

// Opens or creates the lock file of a directory outside the shared one.
base::Result<platform::HANDLE> openOwnerOnlyLockFile(const std::string& dir, const std::string& path) {
  if (base::Error err = makeOwnerOnlyDirectory(dir)) return base::Fail(err);
  auto sddl = ownerOnlySddl();
  if (!sddl) return base::Fail(sddl.error());
  platform::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), platform::SDDL_REVISION_1,
                                                                       &descriptor, nullptr)) {
    return base::Fail(platform::LastWinError());
  }
  platform::SECURITY_ATTRIBUTES attributes{sizeof(platform::SECURITY_ATTRIBUTES), descriptor, platform::FALSE};
  auto wide = platform::UTF16FromString(path);
  if (!wide) {
    platform::LocalFree(descriptor);
    return base::Fail(wide.error());
  }
  platform::HANDLE file = platform::CreateFileW(wide->c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, &attributes,
                                                platform::OPEN_ALWAYS, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  base::Error openError;
  if (file == platform::INVALID_HANDLE_VALUE) openError = base::Wrap(platform::LastWinError(), "open " + path);
  platform::LocalFree(descriptor);
  if (openError) return base::Fail(openError);
  return file;
}

base::Result<platform::HANDLE> openLockFile(const std::string& dir, const std::string& path) {
  if (!sharedWinStatePath(path)) return openOwnerOnlyLockFile(dir, path);
  auto shared = openSharedLifecycleLock(path);
  if (!shared) return base::Fail(shared.error());
  return shared->release();
}

// The held byte and its handle; released once, however often unlock runs.
struct heldLock {
  std::once_flag released;
  platform::HANDLE file;
  platform::OVERLAPPED overlapped{};

  void release() {
    std::call_once(released, [this] {
      // Closing the handle drops the lock as well, so neither failure leaves
      // the lock held.
      static_cast<void>(platform::UnlockFileEx(file, 0, 1, 0, &overlapped));
      static_cast<void>(platform::CloseHandle(file));
    });
  }
};

}  // namespace

base::Result<std::function<void()>> lockWinStateDir(std::string_view dir) {
  return lockWinStateDir(dir, stateDirLockTimings{});
}

base::Result<std::function<void()>> lockWinStateDir(std::string_view dir, const stateDirLockTimings& timings) {
  const std::string driveDir = drivePath(dir);
  const std::string path = lockFilePath(driveDir);
  auto file = openLockFile(driveDir, path);
  if (!file) return base::Fail(file.error());

  auto held = std::make_shared<heldLock>();
  held->file = *file;
  const auto deadline = std::chrono::steady_clock::now() + timings.retryWindow;
  while (!platform::LockFileEx(held->file, platform::LOCKFILE_EXCLUSIVE_LOCK | platform::LOCKFILE_FAIL_IMMEDIATELY, 0,
                               1, 0, &held->overlapped)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      static_cast<void>(platform::CloseHandle(held->file));
      return base::Fail(base::NewError("another lifecycle owns this state directory"));
    }
    if (timings.afterRefusal) timings.afterRefusal();
    std::this_thread::sleep_for(timings.retryInterval);
  }
  return [held] { held->release(); };
}

}  // namespace tamrel::winclient
