/*
 * Gives the system folder's path under the Windows rule for a buffer that is too small.
 */
#include <cstring>
#include <string>

#include "platform/drive_paths.h"
#include "platform/kernel32.h"
#include "platform/sysinfoapi.h"

namespace tamrel::platform {

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  const std::u16string path = KnownFolderPath(KnownFolder::kSystem);
  const auto length = static_cast<UINT>(path.size());
  // Equal size is too small as well: the zero needs one more.
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace tamrel::platform
