#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/advapi32.h"
#include "platform/advapi32/memory_views.h"
#include "platform/file_handles.h"
#include "platform/file_security.h"

namespace tamrel::platform {

namespace {

constexpr SECURITY_INFORMATION kReadableParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kDaclProtection =
    PROTECTED_DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;

// The part at the offset stored at offset_at of a self-relative descriptor.
void* PartAt(BYTE* descriptor, std::size_t offset_at) {
  DWORD offset;
  std::memcpy(&offset, descriptor + offset_at, sizeof offset);
  return offset == 0 ? nullptr : descriptor + offset;
}

WinResult<SecurityDescriptor> SecurityOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(ErrorCodeOfErrno(errno));
  return ReadFileSecurity(fd, st);
}

}  // namespace

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  if (info & ~kReadableParts) return ERROR_NOT_SUPPORTED;
  // Pointers into a descriptor the caller cannot free would leak it.
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  std::optional<OpenFileView> file = OpenFileOf(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  if (!(file->access & READ_CONTROL)) return ERROR_ACCESS_DENIED;
  auto security = SecurityOf(file->fd);
  if (!security) return security.error();

  SecurityDescriptor selected;
  if (info & OWNER_SECURITY_INFORMATION) selected.owner = security->owner;
  if (info & DACL_SECURITY_INFORMATION) {
    selected.daclPresent = security->daclPresent;
    selected.daclProtected = security->daclProtected;
    selected.daclAutoInherited = security->daclAutoInherited;
    selected.dacl = security->dacl;
  }
  std::vector<BYTE> bytes = SelfRelativeBytes(selected);
  auto* block = static_cast<BYTE*>(LocalAllocCopy(bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *descriptor = block;
  if (owner != nullptr) *owner = PartAt(block, 4);
  if (group != nullptr) *group = nullptr;
  if (dacl != nullptr) *dacl = static_cast<PACL>(PartAt(block, 16));
  if (sacl != nullptr) *sacl = nullptr;
  return ERROR_SUCCESS;
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID /*owner*/,
                      PSID /*group*/, PACL dacl, PACL /*sacl*/) {
  if (type != SE_FILE_OBJECT || !(info & DACL_SECURITY_INFORMATION)) return ERROR_INVALID_PARAMETER;
  if (info & ~(DACL_SECURITY_INFORMATION | kDaclProtection)) return ERROR_NOT_SUPPORTED;
  std::optional<OpenFileView> file = OpenFileOf(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  if (!(file->access & WRITE_DAC)) return ERROR_ACCESS_DENIED;
  // A null DACL would let everybody do anything with the file.
  auto entries = advapi32::AclAt(dacl);
  if (!entries) return ERROR_INVALID_ACL;

  struct stat st {};
  if (fstat(file->fd, &st) != 0) return ErrorCodeOfErrno(errno);
  auto security = ReadFileSecurity(file->fd, st);
  if (!security) return security.error();
  security->daclPresent = true;
  security->daclProtected = (info & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
  security->daclAutoInherited = false;
  security->dacl = std::move(*entries);
  auto kept = WriteFileSecurity(file->fd, st, *security);
  return kept ? ERROR_SUCCESS : kept.error();
}

}  // namespace tamrel::platform
