#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/random.h"
#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "cmd/tamrel-winclient/service/ipc_sids.h"
#include "cmd/tamrel-winclient/updates/qt_stage_dir.h"
#include "platform/advapi32.h"
#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

struct localFreer {
  void operator()(void* memory) const { platform::LocalFree(memory); }
};
using localDescriptor = std::unique_ptr<void, localFreer>;

bool isAbsoluteDrivePath(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The folder of local application data as a drive path, or nothing.
std::optional<std::string> localAppDataDrivePath() {
  auto folder = platform::LocalAppDataFolderPath();
  if (!folder) return std::nullopt;
  auto text = platform::Utf16ToUtf8(folder->c_str());
  if (!text || !isAbsoluteDrivePath(*text)) return std::nullopt;
  return text;
}

bool isFixedDrive(std::string_view drivePath) {
  const char16_t root[] = {static_cast<char16_t>(drivePath[0]), u':', u'\\', 0};
  return platform::GetDriveTypeW(root) == platform::DRIVE_FIXED;
}

// The self-relative form of descriptor, for SECURITY_ATTRIBUTES.
base::Result<localDescriptor> binaryDescriptor(const platform::SecurityDescriptor& descriptor) {
  const std::string sddl =
      platform::FormatSddl(descriptor, platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION);
  auto wide = platform::Utf8ToUtf16(sddl);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_PARAMETER));
  platform::PSECURITY_DESCRIPTOR bytes = nullptr;
  if (!platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), platform::SDDL_REVISION_1, &bytes,
                                                                       nullptr)) {
    return base::Fail(platform::LastWinError());
  }
  return localDescriptor(bytes);
}

const base::Error errNotADrivePath = base::NewError("LocalAppData is not a local drive path");

// CreateDirectoryW with the descriptor; an existing one only when existingOK.
base::Error makeDirectory(const std::string& path, platform::PSECURITY_DESCRIPTOR descriptor, bool existingOK) {
  auto wide = platform::Utf8ToUtf16(path);
  if (!wide) return errNotADrivePath;
  platform::SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, platform::FALSE};
  if (platform::CreateDirectoryW(wide->c_str(), &attributes)) return {};
  const platform::DWORD code = platform::GetLastError();
  if (code == platform::ERROR_ALREADY_EXISTS && existingOK) return {};
  // A name Windows could not have under the folder.
  if (code == platform::ERROR_INVALID_NAME) return errNotADrivePath;
  return base::Errorf("create staging directory: {}", platform::WinError(code));
}

base::Error checkPrivateRoot(const std::string& root, const platform::SecurityDescriptor& expected) {
  const base::Error invalidRoot = base::NewError("invalid staging root");
  auto wide = platform::Utf8ToUtf16(root);
  if (!wide) return invalidRoot;
  // The link itself, not what it leads to, is what gets checked.
  ipcHandle dir(platform::CreateFileW(
      wide->c_str(), platform::READ_CONTROL,
      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE, nullptr,
      platform::OPEN_EXISTING, platform::FILE_FLAG_BACKUP_SEMANTICS | platform::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.valid()) return invalidRoot;
  platform::BY_HANDLE_FILE_INFORMATION information{};
  if (!platform::GetFileInformationByHandle(dir.get(), &information) ||
      !(information.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY)) {
    return invalidRoot;
  }
  if (information.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) {
    return base::NewError("staging root is a reparse point");
  }

  const base::Error notPrivate = base::NewError("staging root is not private");
  platform::PSID owner = nullptr;
  platform::PSECURITY_DESCRIPTOR bytes = nullptr;
  const platform::DWORD code = platform::GetSecurityInfo(
      dir.get(), platform::SE_FILE_OBJECT, platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
      &owner, nullptr, nullptr, nullptr, &bytes);
  localDescriptor held(bytes);
  if (code != platform::ERROR_SUCCESS || bytes == nullptr) return notPrivate;
  auto actual = platform::FromSelfRelative(bytes, platform::DeclaredSelfRelativeSize(bytes));
  if (!actual || actual->owner != expected.owner || !qtStageRootDACLMatches(*actual, expected)) return notPrivate;
  return {};
}

}  // namespace

base::Result<std::string> newQtUpdatePrivateDir() {
  std::optional<std::string> localAppData = localAppDataDrivePath();
  if (!localAppData) return base::Fail(errNotADrivePath);
  if (!isFixedDrive(*localAppData)) return base::Fail(base::NewError("LocalAppData is not on a fixed drive"));
  while (localAppData->size() > 3 && (localAppData->back() == '\\' || localAppData->back() == '/')) {
    localAppData->pop_back();
  }

  auto userText = processUserSidText();
  if (!userText) return base::Fail(userText.error());
  std::optional<platform::Sid> user = platform::ParseSid(*userText, false);
  if (!user) return base::Fail(platform::WinError(platform::ERROR_INVALID_SID));
  const platform::SecurityDescriptor descriptor = qtStageDescriptor(*user);
  auto descriptorBytes = binaryDescriptor(descriptor);
  if (!descriptorBytes) return base::Fail(descriptorBytes.error());

  const std::string rootPath = fmt::format("{}\\{}", *localAppData, qtStageRootName);
  if (auto err = makeDirectory(rootPath, descriptorBytes->get(), true)) return base::Fail(err);
  if (auto err = checkPrivateRoot(rootPath, descriptor)) return base::Fail(err);

  std::array<std::uint8_t, 16> random{};
  if (auto err = base::RandomBytes(random)) return base::Fail(err);
  const std::string stagePath = fmt::format("{}\\{}{}", rootPath, qtStageDirPrefix, base::HexEncode(random));
  if (auto err = makeDirectory(stagePath, descriptorBytes->get(), false)) return base::Fail(err);
  return stagePath;
}

}  // namespace tamrel::winclient
