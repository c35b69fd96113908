#include <unistd.h>

#include <cstring>

#include "platform/advapi32.h"
#include "platform/file_security.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

// The value Windows gives for the current process's token pseudo-handle.
const HANDLE kCurrentProcessToken = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4));

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

HANDLE GetCurrentProcessToken() { return kCurrentProcessToken; }

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         DWORD information_length, DWORD* return_length) {
  if (token != kCurrentProcessToken) return Fail(ERROR_INVALID_HANDLE);
  if (information_class != TokenUser || return_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> sid = SidBytes(SidOfUid(geteuid()));
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *return_length = needed;
  if (information == nullptr || information_length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* bytes = static_cast<BYTE*>(information);
  std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
  TOKEN_USER user{.User = {.Sid = bytes + sizeof(TOKEN_USER), .Attributes = 0}};
  std::memcpy(bytes, &user, sizeof user);
  return TRUE;
}

}  // namespace tamrel::platform
