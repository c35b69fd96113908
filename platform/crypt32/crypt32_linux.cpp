#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/random.h"
#include "base/sodium.h"
#include "platform/crypt32.h"
#include "platform/crypt32/blob_format.h"
#include "platform/crypt32/hooks.h"
#include "platform/crypt32/user_key.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

std::atomic<Crypt32Hooks*> installed_hooks{nullptr};

constexpr DWORD kKnownFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool BlobReadable(const DATA_BLOB& blob) { return blob.cbData == 0 || blob.pbData != nullptr; }

// The checks both calls share; ERROR_SUCCESS when the call may go on.
DWORD CheckCall(const DATA_BLOB* in, const void* description, const DATA_BLOB* entropy, const void* reserved,
                const void* prompt, DWORD flags, const DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || reserved != nullptr || !BlobReadable(*in)) return ERROR_INVALID_PARAMETER;
  if (entropy != nullptr && !BlobReadable(*entropy)) return ERROR_INVALID_PARAMETER;
  // Only the user's scope exists here, and no prompt can be shown.
  if ((flags & ~kKnownFlags) != 0 || (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0) return ERROR_INVALID_PARAMETER;
  if (description != nullptr || prompt != nullptr) return ERROR_NOT_SUPPORTED;
  return ERROR_SUCCESS;
}

// A hook's answer in place of the call's work.
BOOL Substitute(const Crypt32Substitute& substitute, DATA_BLOB* out) {
  if (substitute.kind == Crypt32Substitute::Kind::kFail) return Fail(substitute.lastError);
  if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* buffer = nullptr;
  if (substitute.outputBytes > 0) {
    buffer = static_cast<BYTE*>(std::calloc(substitute.outputBytes, 1));
    if (buffer == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *out = DATA_BLOB{.cbData = substitute.outputBytes, .pbData = buffer};
  return TRUE;
}

const BYTE* EntropyData(const DATA_BLOB* entropy) { return entropy != nullptr ? entropy->pbData : nullptr; }
std::uint64_t EntropySize(const DATA_BLOB* entropy) { return entropy != nullptr ? entropy->cbData : 0; }

}  // namespace

void SetCrypt32Hooks(Crypt32Hooks* hooks) { installed_hooks.store(hooks, std::memory_order_release); }

BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, void* reserved, void* prompt,
                      DWORD flags, DATA_BLOB* out) {
  if (Crypt32Hooks* hooks = installed_hooks.load(std::memory_order_acquire)) {
    if (auto substitute = hooks->OnCall(Crypt32Function::kProtect)) return Substitute(*substitute, out);
  }
  if (DWORD refused = CheckCall(in, description, entropy, reserved, prompt, flags, out); refused != ERROR_SUCCESS) {
    return Fail(refused);
  }
  const std::uint64_t size = crypt32::kBlobOverhead + std::uint64_t{in->cbData};
  if (size > std::numeric_limits<DWORD>::max()) return Fail(ERROR_INVALID_PARAMETER);

  base::EnsureSodium();
  crypt32::UserKey key;
  if (DWORD loaded = crypt32::LoadOrCreateUserKey(key); loaded != ERROR_SUCCESS) return Fail(loaded);
  auto* blob = static_cast<BYTE*>(std::malloc(size));
  if (blob == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  blob[0] = crypt32::kBlobVersion;
  BYTE* nonce = blob + crypt32::kBlobNonceOffset;
  if (base::RandomBytes({nonce, crypt32::kBlobNonceBytes})) {
    std::free(blob);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob + crypt32::kBlobSealedOffset, nullptr, in->pbData, in->cbData,
                                             EntropyData(entropy), EntropySize(entropy), nullptr, nonce,
                                             key.data());
  *out = DATA_BLOB{.cbData = static_cast<DWORD>(size), .pbData = blob};
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void* reserved, void* prompt,
                        DWORD flags, DATA_BLOB* out) {
  if (Crypt32Hooks* hooks = installed_hooks.load(std::memory_order_acquire)) {
    if (auto substitute = hooks->OnCall(Crypt32Function::kUnprotect)) return Substitute(*substitute, out);
  }
  if (DWORD refused = CheckCall(in, description, entropy, reserved, prompt, flags, out); refused != ERROR_SUCCESS) {
    return Fail(refused);
  }
  if (in->cbData < crypt32::kBlobOverhead || in->pbData[0] != crypt32::kBlobVersion) return Fail(ERROR_INVALID_DATA);

  base::EnsureSodium();
  crypt32::UserKey key;
  if (DWORD loaded = crypt32::LoadUserKey(key); loaded != ERROR_SUCCESS) return Fail(loaded);
  const auto plain_size = static_cast<DWORD>(in->cbData - crypt32::kBlobOverhead);
  // A buffer even for no data, so that success always hands over something to free.
  auto* plain = static_cast<BYTE*>(std::malloc(plain_size > 0 ? plain_size : 1));
  if (plain == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const BYTE* sealed = in->pbData + crypt32::kBlobSealedOffset;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain, nullptr, nullptr, sealed, in->cbData - crypt32::kBlobSealedOffset,
                                                 EntropyData(entropy), EntropySize(entropy),
                                                 in->pbData + crypt32::kBlobNonceOffset, key.data()) != 0) {
    sodium_memzero(plain, plain_size);
    std::free(plain);
    return Fail(ERROR_INVALID_DATA);
  }
  *out = DATA_BLOB{.cbData = plain_size, .pbData = plain};
  return TRUE;
}

}  // namespace tamrel::platform
