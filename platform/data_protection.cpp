#include "platform/data_protection.h"

#include <algorithm>

#include "base/bytes.h"
#include "platform/crypt32.h"
#include "platform/kernel32.h"
#include "platform/win_error.h"

namespace tamrel::platform {

const base::Error ErrDataProtectionInputSize = base::NewError("data protection input size is out of bounds");
const base::Error ErrDataProtectionOutputInvalid = base::NewError("data protection returned invalid data");

namespace {

constexpr std::size_t kBlobCapacity = std::numeric_limits<DWORD>::max();

// The Windows calls take the input through a non-const pointer but never
// write through it.
DATA_BLOB BlobOver(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{.cbData = static_cast<DWORD>(bytes.size()), .pbData = const_cast<BYTE*>(bytes.data())};
}

using Crypt32Call = BOOL (*)(DATA_BLOB*, DATA_BLOB*, DATA_BLOB*);

base::Result<base::Bytes> Call(Crypt32Call call, std::span<const std::uint8_t> in,
                               std::span<const std::uint8_t> entropy, const DataProtectionLimits& limits) {
  if (in.empty() || in.size() > std::min(limits.maxInputBytes, kBlobCapacity) || entropy.size() > kBlobCapacity) {
    return base::Fail(ErrDataProtectionInputSize);
  }
  DATA_BLOB in_blob = BlobOver(in);
  DATA_BLOB entropy_blob = BlobOver(entropy);
  DATA_BLOB out{.cbData = 0, .pbData = nullptr};
  if (!call(&in_blob, entropy.empty() ? nullptr : &entropy_blob, &out)) return base::Fail(LastWinError());

  const bool valid = out.pbData != nullptr && out.cbData > 0 && out.cbData <= limits.maxOutputBytes;
  base::Bytes result;
  if (valid) result.assign(out.pbData, out.pbData + out.cbData);
  if (out.pbData != nullptr) base::Wipe(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (!valid) return base::Fail(ErrDataProtectionOutputInvalid);
  return result;
}

BOOL Protect(DATA_BLOB* in, DATA_BLOB* entropy, DATA_BLOB* out) {
  return CryptProtectData(in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
}

BOOL Unprotect(DATA_BLOB* in, DATA_BLOB* entropy, DATA_BLOB* out) {
  return CryptUnprotectData(in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
}

}  // namespace

base::Result<base::Bytes> ProtectForCurrentUser(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> entropy,
                                                const DataProtectionLimits& limits) {
  return Call(Protect, data, entropy, limits);
}

base::Result<base::Bytes> UnprotectForCurrentUser(std::span<const std::uint8_t> blob,
                                                  std::span<const std::uint8_t> entropy,
                                                  const DataProtectionLimits& limits) {
  return Call(Unprotect, blob, entropy, limits);
}

}  // namespace tamrel::platform
