/*
 * Turns a token into base64 text and back through CryptProtectData and CryptUnprotectData. Either
 * way the input is lent to the call as a DATA_BLOB and the output goes through takeOutput, which
 * alone frees it. Failed calls come back as Windows errors.
 */
#include "cmd/tamrel-winclient/control/member_token_protection.h"

#include <cstdint>
#include <limits>

#include "base/bytes.h"
#include "base/encoding.h"
#include "platform/crypt32.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

using platform::DATA_BLOB;

// Copies the output blob, then wipes and frees the buffer the call handed
// over, since it holds either the token or what opens it.
std::string takeOutput(DATA_BLOB& out) {
  std::string bytes;
  if (out.pbData != nullptr) {
    bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    base::Wipe(out.pbData, out.cbData);
  }
  // Runs after the wipe, which needs the memory still allocated. LocalFree accepts null, so this
  // can stand outside the check.
  platform::LocalFree(out.pbData);
  out = {};
  return bytes;
}

// The blob only borrows bytes, which must outlive the call. The size check guards the cast to a
// 32-bit DWORD, where 4294967296 would become 0.
base::Result<DATA_BLOB> inputBlob(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<platform::DWORD>::max()) {
    return base::Fail(platform::WinError(platform::ERROR_INVALID_PARAMETER));
  }
  // The calls only read their input.
  return DATA_BLOB{static_cast<platform::DWORD>(bytes.size()),
                   reinterpret_cast<platform::BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

base::Result<std::string> protectMemberToken(std::string_view token) {
  auto in = inputBlob(token);
  if (!in) return base::Fail(in.error());
  DATA_BLOB out{};
  if (!platform::CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, platform::CRYPTPROTECT_UI_FORBIDDEN,
                                  &out)) {
    // Read at once, since a later Windows call may replace the thread's last error.
    return base::Fail(platform::LastWinError());
  }
  std::string blob = takeOutput(out);
  return base::Base64Encode(base::AsBytes(blob));
}

base::Result<std::string> unprotectMemberToken(std::string_view protectedToken) {
  auto blob = base::Base64Decode(protectedToken);
  if (!blob) return base::Fail(blob.error());
  // This view points into the decoded blob, which lives until the function returns.
  auto in = inputBlob(std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
  if (!in) return base::Fail(in.error());
  DATA_BLOB out{};
  if (!platform::CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, platform::CRYPTPROTECT_UI_FORBIDDEN,
                                    &out)) {
    return base::Fail(platform::LastWinError());
  }
  return takeOutput(out);
}

}  // namespace tamrel::winclient
