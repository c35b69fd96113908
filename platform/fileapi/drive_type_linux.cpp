#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/drive_paths.h"
#include "platform/fileapi.h"

namespace tamrel::platform {

namespace {

// "X:\" or "X:/", the only form of a root the call takes.
bool IsDriveRoot(std::u16string_view root) {
  const bool letter = root.size() == 3 && ((root[0] >= u'A' && root[0] <= u'Z') || (root[0] >= u'a' && root[0] <= u'z'));
  return letter && root[1] == u':' && (root[2] == u'\\' || root[2] == u'/');
}

}  // namespace

// Every drive that is there is a local disk here.
UINT GetDriveTypeW(LPCWSTR root_path_name) {
  if (root_path_name == nullptr || !IsDriveRoot(root_path_name)) return DRIVE_NO_ROOT_DIR;
  std::optional<std::string> folder = LinuxPathOf(root_path_name);
  struct stat st {};
  if (!folder || stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
  return DRIVE_FIXED;
}

}  // namespace tamrel::platform
