// Volumes are the Linux file systems under the drive root: a volume's root is
// the topmost folder of the drive that still lies on the same device.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_paths.h"
#include "platform/fileapi.h"
#include "platform/file_security.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Copies text and its terminating zero when the buffer holds both.
bool CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return true;
}

// Descriptors live in a user extended attribute; a file system that does not
// offer the namespace at all answers ENOTSUP (a missing one, ENODATA).
bool KeepsDescriptors(const std::string& folder) {
  char probe = 0;
  return getxattr(folder.c_str(), kSecurityAttributeName, &probe, sizeof probe) >= 0 || errno != ENOTSUP;
}

}  // namespace

BOOL GetVolumePathNameW(LPCWSTR file_name, LPWSTR volume_path_name, DWORD buffer_length) {
  std::optional<std::string> linux_path = file_name ? LinuxPathOf(file_name) : std::nullopt;
  if (!linux_path) return Fail(ERROR_INVALID_NAME);
  std::optional<std::u16string> drive_text = WindowsPathOf(*linux_path);
  if (!drive_text) return Fail(ERROR_INVALID_NAME);
  std::optional<std::string> drive_folder = LinuxPathOf(drive_text->substr(0, 3));
  if (!drive_folder) return Fail(ERROR_INVALID_NAME);

  std::filesystem::path folder(*linux_path);
  struct stat st {};
  while (stat(folder.c_str(), &st) != 0) {
    if (folder.string().size() <= drive_folder->size()) return Fail(ERROR_PATH_NOT_FOUND);
    folder = folder.parent_path();
  }
  while (folder.string().size() > drive_folder->size()) {
    struct stat parent {};
    if (stat(folder.parent_path().c_str(), &parent) != 0 || parent.st_dev != st.st_dev) break;
    folder = folder.parent_path();
  }
  std::optional<std::u16string> volume = WindowsPathOf(folder.string());
  if (!volume) return Fail(ERROR_INVALID_NAME);
  if (volume->back() != u'\\') volume->push_back(u'\\');
  if (volume_path_name == nullptr || !CopyOut(*volume, volume_path_name, buffer_length)) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR root_path_name, LPWSTR volume_name_buffer, DWORD volume_name_size,
                           DWORD* volume_serial_number, DWORD* maximum_component_length, DWORD* file_system_flags,
                           LPWSTR file_system_name_buffer, DWORD file_system_name_size) {
  const std::u16string_view root = root_path_name ? std::u16string_view(root_path_name) : std::u16string_view();
  if (root.empty() || root.back() != u'\\') return Fail(ERROR_INVALID_NAME);
  std::optional<std::string> folder = LinuxPathOf(root);
  struct statfs fs {};
  struct stat st {};
  if (!folder || stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || statfs(folder->c_str(), &fs) != 0) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  const bool persistent = KeepsDescriptors(*folder);
  if (!CopyOut(u"", volume_name_buffer, volume_name_size) ||
      !CopyOut(persistent ? u"NTFS" : u"FAT", file_system_name_buffer, file_system_name_size)) {
    return Fail(ERROR_BAD_LENGTH);
  }
  if (volume_serial_number) *volume_serial_number = static_cast<DWORD>(st.st_dev);
  if (maximum_component_length) *maximum_component_length = static_cast<DWORD>(fs.f_namelen);
  if (file_system_flags) {
    *file_system_flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                         (persistent ? FILE_PERSISTENT_ACLS : 0);
  }
  return TRUE;
}

}  // namespace tamrel::platform
