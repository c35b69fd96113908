// The security attributes that the service gives the files it creates in
// the shared directory: owned by SYSTEM (or Administrators for an elevated
// administrator), full access for both, and read access for Users only on
// files everybody may read.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/winnt_security.h"

namespace tamrel::winclient {

// Non-inheritable attributes that own their descriptor.
class ipcSecurityAttributes {
 public:
  explicit ipcSecurityAttributes(platform::PSECURITY_DESCRIPTOR descriptor);
  ~ipcSecurityAttributes();
  ipcSecurityAttributes(ipcSecurityAttributes&& other) noexcept;
  ipcSecurityAttributes& operator=(ipcSecurityAttributes&&) = delete;
  ipcSecurityAttributes(const ipcSecurityAttributes&) = delete;
  ipcSecurityAttributes& operator=(const ipcSecurityAttributes&) = delete;

  platform::SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  platform::SECURITY_ATTRIBUTES attributes_;
};

// The descriptor text for a file created by this process: owner "SY" or
// "BA", full access for SYSTEM and Administrators, and with publicRead a
// read entry for Users.
std::string privilegedIPCSddl(const std::string& owner, bool publicRead);

// Attributes for a new shared file. The process must run as SYSTEM or be
// elevated; otherwise errUntrustedIPCFile.
base::Result<ipcSecurityAttributes> privilegedIPCAttributes(bool publicRead);

}  // namespace tamrel::winclient
