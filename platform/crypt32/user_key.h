// The current user's data-protection key: 32 random bytes in "key", mode
// 0600, inside a 0700 directory, both owned by the effective user. Checking
// the owner through the open descriptors means a key readable by root but
// belonging to another user is never taken as root's own.
#pragma once

#include <array>
#include <cstdint>

#include <sodium.h>

#include "platform/windows_types.h"

namespace tamrel::platform::crypt32 {

inline constexpr const char* kKeyFileName = "key";

class UserKey {
 public:
  UserKey() = default;
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  ~UserKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return crypto_aead_xchacha20poly1305_ietf_KEYBYTES; }

 private:
  std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> bytes_{};
};

// Reads the key into key, making the directory and the key first when there
// are none. Gives ERROR_SUCCESS or the Windows code of the failure.
DWORD LoadOrCreateUserKey(UserKey& key);

// Reads an existing key; ERROR_FILE_NOT_FOUND when the user has none.
DWORD LoadUserKey(UserKey& key);

}  // namespace tamrel::platform::crypt32
