#include "cmd/tamrel-winclient/service/ipc_sids.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/advapi32.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

ipcSid::~ipcSid() { platform::LocalFree(sid_); }

ipcSid::ipcSid(ipcSid&& other) noexcept : sid_(std::exchange(other.sid_, nullptr)) {}

base::Result<ipcSid> ipcSid::FromText(const char16_t* text) {
  platform::PSID sid = nullptr;
  if (!platform::ConvertStringSidToSidW(text, &sid)) return base::Fail(platform::LastWinError());
  return ipcSid(sid);
}

bool ipcSid::matches(platform::PSID other) const {
  return other != nullptr && platform::EqualSid(sid_, other) == platform::TRUE;
}

base::Result<ipcPrincipals> ipcPrincipals::Load() {
  auto system = ipcSid::FromText(u"S-1-5-18");
  if (!system) return base::Fail(system.error());
  auto administrators = ipcSid::FromText(u"S-1-5-32-544");
  if (!administrators) return base::Fail(administrators.error());
  auto users = ipcSid::FromText(u"S-1-5-32-545");
  if (!users) return base::Fail(users.error());
  return ipcPrincipals{std::move(*system), std::move(*administrators), std::move(*users)};
}

base::Result<std::string> sidText(platform::PSID sid) {
  platform::LPWSTR text = nullptr;
  if (!platform::ConvertSidToStringSidW(sid, &text)) return base::Fail(platform::LastWinError());
  std::optional<std::string> utf8 = platform::Utf16ToUtf8(text);
  platform::LocalFree(text);
  if (!utf8) return base::Fail(platform::WinError(platform::ERROR_INVALID_PARAMETER));
  return *utf8;
}

base::Result<std::string> processUserSidText() {
  platform::DWORD needed = 0;
  platform::HANDLE token = platform::GetCurrentProcessToken();
  if (platform::GetTokenInformation(token, platform::TokenUser, nullptr, 0, &needed) ||
      platform::GetLastError() != platform::ERROR_INSUFFICIENT_BUFFER) {
    return base::Fail(platform::LastWinError());
  }
  std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!platform::GetTokenInformation(token, platform::TokenUser, buffer.data(), needed, &needed)) {
    return base::Fail(platform::LastWinError());
  }
  return sidText(reinterpret_cast<const platform::TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace tamrel::winclient
