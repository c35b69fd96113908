// The well-known principals that the shared directory's rules name, as
// binary SIDs for comparison with what a descriptor holds.
#pragma once

#include "base/error.h"
#include "platform/winnt_security.h"

namespace tamrel::winclient {

// A SID made from its text, freed with LocalFree.
class ipcSid {
 public:
  ~ipcSid();
  ipcSid(ipcSid&& other) noexcept;
  ipcSid& operator=(ipcSid&&) = delete;
  ipcSid(const ipcSid&) = delete;
  ipcSid& operator=(const ipcSid&) = delete;

  static base::Result<ipcSid> FromText(const char16_t* text);
  platform::PSID get() const { return sid_; }
  bool matches(platform::PSID other) const;

 private:
  explicit ipcSid(platform::PSID sid) : sid_(sid) {}
  platform::PSID sid_;
};

struct ipcPrincipals {
  ipcSid system;          // SY
  ipcSid administrators;  // BA
  ipcSid users;           // BU

  static base::Result<ipcPrincipals> Load();
  // SYSTEM or Administrators.
  bool privileged(platform::PSID sid) const { return system.matches(sid) || administrators.matches(sid); }
};

// The "S-1-…" text of sid.
base::Result<std::string> sidText(platform::PSID sid);

// The "S-1-…" text of the user this process runs as.
base::Result<std::string> processUserSidText();

}  // namespace tamrel::winclient
