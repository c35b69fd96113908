// The security descriptor of a file on Linux, and the fixed mapping of Linux
// identities to SIDs that gives it meaning:
// - uid 0 is SYSTEM ("SY", S-1-5-18);
// - the group named by TAMREL_ADMINISTRATORS_GID (default 0) is Administrators
//   ("BA");
// - every other uid u is a member of Users ("BU") with the SID
//   S-1-5-21-0-0-0-u.
// A descriptor set through the stand-ins is kept as SDDL in the extended
// attribute "user.tamrel.security" and mirrored into the mode bits, so that
// Linux permissions enforce it against other processes. A file without one
// gets a descriptor derived from its owner and mode, with an unprotected DACL
// of inherited entries: what a file made by older code looks like.
// The owner always comes from the kernel (fstat), never from the attribute,
// which the file's owner may rewrite: only a root-owned file may report
// Administrators as owner, when its kept descriptor names them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>

#include "platform/security_descriptor.h"

namespace tamrel::platform {

inline constexpr const char* kAdministratorsGroupVariable = "TAMREL_ADMINISTRATORS_GID";
inline constexpr const char* kSecurityAttributeName = "user.tamrel.security";

// A stand-in's result: the value or the Windows error code.
template <typename T>
using WinResult = std::expected<T, DWORD>;

// The Windows error code closest to an errno value.
DWORD ErrorCodeOfErrno(int err);

Sid SidOfUid(uid_t uid);
// The configured Administrators group, read at each call.
gid_t AdministratorsGid();

// The descriptor of the file open at fd (fstat'ed as st): the kept one or
// the derived one, with the owner from st. A symbolic link opened itself
// (O_PATH) always gets the derived one.
WinResult<SecurityDescriptor> ReadFileSecurity(int fd, const struct stat& st);

// Keeps descriptor (its owner and DACL) with the file and sets the mode bits
// from its DACL. ERROR_NOT_SUPPORTED when the file system refuses extended
// attributes in the user namespace.
WinResult<void> WriteFileSecurity(int fd, const struct stat& st, const SecurityDescriptor& descriptor);

}  // namespace tamrel::platform
