#include "cmd/tamrel-winclient/service/ipc_trust.h"

#include "cmd/tamrel-winclient/service/ipc_sids.h"
#include "platform/advapi32.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

const base::Error errUntrustedIPCFile = base::NewError("untrusted Windows IPC file");

namespace {

// A descriptor from GetSecurityInfo, given back with LocalFree.
class localDescriptor {
 public:
  localDescriptor() = default;
  ~localDescriptor() { platform::LocalFree(descriptor_); }
  localDescriptor(const localDescriptor&) = delete;
  localDescriptor& operator=(const localDescriptor&) = delete;
  platform::PSECURITY_DESCRIPTOR* out() { return &descriptor_; }
  platform::PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  platform::PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Whether every entry of dacl may stand in a trusted descriptor.
bool trustedEntries(platform::PACL dacl, platform::PSID owner, const ipcPrincipals& principals, bool publicRead,
                    platform::ACCESS_MASK usersMask) {
  for (platform::DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!platform::GetAce(dacl, index, &entry)) return false;
    const auto* ace = static_cast<const platform::ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != platform::ACCESS_ALLOWED_ACE_TYPE || ace->Header.AceFlags != 0) return false;
    auto* sid = const_cast<platform::DWORD*>(&ace->SidStart);
    if (!platform::IsValidSid(sid)) return false;
    if (platform::EqualSid(sid, owner) || principals.privileged(sid)) continue;
    if (publicRead && principals.users.matches(sid) && (ace->Mask & ~usersMask) == 0) continue;
    return false;
  }
  return true;
}

}  // namespace

base::Result<std::string> ipcOwnerWithACL(platform::HANDLE handle, bool publicRead, platform::ACCESS_MASK usersMask) {
  auto principals = ipcPrincipals::Load();
  if (!principals) return base::Fail(principals.error());
  platform::PSID owner = nullptr;
  localDescriptor descriptor;
  if (platform::GetSecurityInfo(handle, platform::SE_FILE_OBJECT,
                                platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, descriptor.out()) != platform::ERROR_SUCCESS) {
    return base::Fail(errUntrustedIPCFile);
  }
  platform::SECURITY_DESCRIPTOR_CONTROL control = 0;
  platform::DWORD revision = 0;
  if (!platform::GetSecurityDescriptorControl(descriptor.get(), &control, &revision) ||
      !(control & platform::SE_DACL_PROTECTED)) {
    return base::Fail(errUntrustedIPCFile);
  }
  if (owner == nullptr || !platform::IsValidSid(owner)) return base::Fail(errUntrustedIPCFile);
  if (publicRead && !principals->privileged(owner)) return base::Fail(errUntrustedIPCFile);
  platform::BOOL present = platform::FALSE, defaulted = platform::FALSE;
  platform::PACL dacl = nullptr;
  if (!platform::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present ||
      dacl == nullptr || dacl->AceCount == 0) {
    return base::Fail(errUntrustedIPCFile);
  }
  if (!trustedEntries(dacl, owner, *principals, publicRead, usersMask)) return base::Fail(errUntrustedIPCFile);
  auto text = sidText(owner);
  if (!text) return base::Fail(errUntrustedIPCFile);
  return *text;
}

base::Result<std::string> ipcFileOwner(platform::HANDLE handle, bool publicRead) {
  platform::BY_HANDLE_FILE_INFORMATION information{};
  if (!platform::GetFileInformationByHandle(handle, &information)) return base::Fail(platform::LastWinError());
  constexpr platform::DWORD notAPlainFile = platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_REPARSE_POINT;
  // A second link is a name someone else may have made for the file.
  if (information.nNumberOfLinks != 1 || (information.dwFileAttributes & notAPlainFile)) {
    return base::Fail(errUntrustedIPCFile);
  }
  return ipcOwnerWithACL(handle, publicRead, ipcFileUsersMask);
}

base::Result<trustedIPCFile> openTrustedIPCFile(const std::string& path, bool publicRead) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_NAME));
  ipcHandle file(platform::CreateFileW(wide->c_str(), platform::GENERIC_READ | platform::READ_CONTROL,
                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_DELETE, nullptr,
                                       platform::OPEN_EXISTING,
                                       platform::FILE_FLAG_BACKUP_SEMANTICS | platform::FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  if (!file.valid()) return base::Fail(platform::LastWinError());
  auto owner = ipcFileOwner(file.get(), publicRead);
  if (!owner) return base::Fail(owner.error());
  return trustedIPCFile{std::move(file), std::move(*owner)};
}

}  // namespace tamrel::winclient
