#include "cmd/tamrel-winclient/service/ipc_security_attributes.h"

#include <vector>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/service/ipc_sids.h"
#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "platform/advapi32.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

// Whether the process token's user is SYSTEM.
base::Result<bool> runsAsSystem() {
  auto user = processUserSidText();
  if (!user) return base::Fail(user.error());
  return *user == "S-1-5-18";
}

}  // namespace

ipcSecurityAttributes::ipcSecurityAttributes(platform::PSECURITY_DESCRIPTOR descriptor)
    : attributes_{sizeof(platform::SECURITY_ATTRIBUTES), descriptor, platform::FALSE} {}

ipcSecurityAttributes::~ipcSecurityAttributes() { platform::LocalFree(attributes_.lpSecurityDescriptor); }

ipcSecurityAttributes::ipcSecurityAttributes(ipcSecurityAttributes&& other) noexcept : attributes_(other.attributes_) {
  other.attributes_.lpSecurityDescriptor = nullptr;
}

std::string privilegedIPCSddl(const std::string& owner, bool publicRead) {
  std::string sddl = "O:" + owner + "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  if (publicRead) sddl += "(A;;GR;;;BU)";
  return sddl;
}

base::Result<ipcSecurityAttributes> privilegedIPCAttributes(bool publicRead) {
  auto system = runsAsSystem();
  if (!system) return base::Fail(system.error());
  if (!*system && !isElevated()) return base::Fail(errUntrustedIPCFile);
  std::optional<std::u16string> sddl = platform::Utf8ToUtf16(privilegedIPCSddl(*system ? "SY" : "BA", publicRead));
  platform::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), platform::SDDL_REVISION_1,
                                                                       &descriptor, nullptr)) {
    return base::Fail(platform::LastWinError());
  }
  return ipcSecurityAttributes(descriptor);
}

}  // namespace tamrel::winclient
