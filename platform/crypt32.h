// Data protection for the current user, in the shape of the Windows calls
// (crypt32's CryptProtectData and CryptUnprotectData), so that the code above
// calls it exactly as it would on Windows: blobs in and out, an optional
// entropy, the last error on failure, and an output buffer the caller frees
// with LocalFree. Here each user's key is a file of its own and the blob is
// sealed with XChaCha20-Poly1305.
#pragma once

#include "platform/kernel32.h"
#include "platform/windows_types.h"

namespace tamrel::platform {

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

// Never show a prompt; this layer has none to show, so it only documents intent.
inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
// Machine-wide scope; refused with ERROR_INVALID_PARAMETER, only the user's
// scope is kept.
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// The environment variable naming the directory of the current user's key,
// and where it is otherwise, under $HOME.
inline constexpr const char* kDataProtectionDirectoryVariable = "TAMREL_DPAPI_DIR";
inline constexpr const char* kDefaultDataProtectionDirectory = ".local/share/tamrel/dpapi";

// Protects in for the effective user, the key made on first use. description
// and prompt must be null (no description is stored, no prompt shown),
// reserved too. entropy may be null; it must be given again, byte for byte, to
// open the blob. On success out holds a buffer to free with LocalFree. On
// failure gives FALSE with the last error: ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED, ERROR_PATH_NOT_FOUND when there is no key directory
// to use, ERROR_ACCESS_DENIED for a key or directory that is not the user's
// alone, ERROR_INVALID_DATA for a damaged key, ERROR_NOT_ENOUGH_MEMORY.
BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, void* reserved, void* prompt,
                      DWORD flags, DATA_BLOB* out);

// Opens a blob made by CryptProtectData for the same user with the same
// entropy. description must be null. Failures as above, and
// ERROR_INVALID_DATA for a blob that does not open (damaged, truncated,
// another entropy, another user's key), ERROR_FILE_NOT_FOUND when the user
// has no key yet.
BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void* reserved, void* prompt,
                        DWORD flags, DATA_BLOB* out);


}  // namespace tamrel::platform
