#include <atomic>
#include <cstring>
#include <string>

#include "platform/drive_paths.h"
#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/shell_launcher.h"

namespace tamrel::platform {

namespace {

std::atomic<ShellLauncher*> installedLauncher{nullptr};

std::u16string TextOf(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

void SetShellLauncher(ShellLauncher* launcher) { installedLauncher.store(launcher); }

HRESULT SHGetFolderPathW(HWND /*owner*/, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  if (path == nullptr || token != nullptr || folder != CSIDL_PROGRAM_FILES || flags != SHGFP_TYPE_CURRENT) {
    return E_INVALIDARG;
  }
  const std::u16string found = KnownFolderPath(KnownFolder::kProgramFiles);
  if (found.empty() || found.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(path, found.c_str(), (found.size() + 1) * sizeof(char16_t));
  return S_OK;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW) || info->lpFile == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  info->hProcess = nullptr;
  ShellLauncher* launcher = installedLauncher.load();
  if (launcher == nullptr) return Fail(ERROR_NOT_SUPPORTED);
  const ShellLaunchRequest request{
      .verb = TextOf(info->lpVerb),
      .file = TextOf(info->lpFile),
      .parameters = TextOf(info->lpParameters),
      .directory = TextOf(info->lpDirectory),
      .show = info->nShow,
      .wantsProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0,
      .synchronous = (info->fMask & SEE_MASK_NOASYNC) != 0,
      .hasOwner = info->hwnd != nullptr,
  };
  const ShellLaunchOutcome outcome = launcher->Launch(request);
  // A process handle the caller did not ask for is not left open.
  if (outcome.process != nullptr && (outcome.error != ERROR_SUCCESS || !request.wantsProcess)) {
    CloseHandle(outcome.process);
  } else if (outcome.process != nullptr) {
    info->hProcess = outcome.process;
  }
  if (outcome.error != ERROR_SUCCESS) return Fail(outcome.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace tamrel::platform
