#include "cmd/tamrel-winclient/service/ipc_namespace.h"

#include <memory>
#include <optional>
#include <vector>

#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "platform/fileapi.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

// Opens dir without delete sharing and checks it as a directory of the
// shared namespace.
base::Result<ipcHandle> holdDirectory(const std::string& dir, platform::ACCESS_MASK usersMask) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(dir);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_NAME));
  // Read-control and read-attributes alone take no part in share checks,
  // so without listing access (FILE_READ_DATA on a directory) the missing
  // delete share would not keep the directory from being renamed or removed.
  ipcHandle handle(platform::CreateFileW(wide->c_str(),
                                         platform::FILE_READ_DATA | platform::READ_CONTROL |
                                             platform::FILE_READ_ATTRIBUTES,
                                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                         platform::OPEN_EXISTING,
                                         platform::FILE_FLAG_BACKUP_SEMANTICS | platform::FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  if (!handle.valid()) return base::Fail(platform::LastWinError());
  platform::BY_HANDLE_FILE_INFORMATION information{};
  if (!platform::GetFileInformationByHandle(handle.get(), &information)) return base::Fail(platform::LastWinError());
  if (!(information.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) ||
      (information.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT)) {
    return base::Fail(errUntrustedIPCFile);
  }
  auto owner = ipcOwnerWithACL(handle.get(), true, usersMask);
  if (!owner) return base::Fail(owner.error());
  return handle;
}

}  // namespace

base::Result<ipcNamespaceRelease> holdSharedIPCNamespace(const std::string& stateDir) {
  const std::string state = cleanWindowsPath(stateDir);
  auto parent = holdDirectory(windowsPathDir(state), ipcParentDirUsersMask);
  if (!parent) return base::Fail(parent.error());
  auto held = holdDirectory(state, ipcStateDirUsersMask);
  if (!held) return base::Fail(held.error());
  // Shared, so that the release stays copyable as a std::function.
  auto handles = std::make_shared<std::vector<ipcHandle>>();
  handles->push_back(std::move(*parent));
  handles->push_back(std::move(*held));
  return ipcNamespaceRelease([handles] {
    while (!handles->empty()) handles->pop_back();
  });
}

}  // namespace tamrel::winclient
