// The trust checks of files and directories in the shared directory: a
// handle is trusted only when its owner and protected DACL leave changes to
// SYSTEM, Administrators and (for a user's own request) the owner, and give
// Users no more than a fixed mask.
#pragma once

#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "platform/winnt_security.h"

namespace tamrel::winclient {

// "untrusted Windows IPC file", for every failed trust check.
extern const base::Error errUntrustedIPCFile;

// What Users may hold on a shared file: generic read and the file read
// rights.
inline constexpr platform::ACCESS_MASK ipcFileUsersMask = 0x80120089;
// On C:\ProgramData\Tamrel: read, execute, list and traverse.
inline constexpr platform::ACCESS_MASK ipcParentDirUsersMask = 0xA01200A9;
// On the state directory: the same, plus adding files.
inline constexpr platform::ACCESS_MASK ipcStateDirUsersMask = 0xA01200AB;

// The owner's SID text when the handle's owner and DACL pass: a protected,
// present, non-empty DACL of access-allowed entries without flags, each for
// the owner, SYSTEM or Administrators, or (only with publicRead) Users
// within usersMask. With publicRead the owner must be SYSTEM or
// Administrators. Any failure gives errUntrustedIPCFile.
base::Result<std::string> ipcOwnerWithACL(platform::HANDLE handle, bool publicRead, platform::ACCESS_MASK usersMask);

// ipcOwnerWithACL with the shared-file mask, for a single-link regular file
// that is no reparse point.
base::Result<std::string> ipcFileOwner(platform::HANDLE handle, bool publicRead);

struct trustedIPCFile {
  ipcHandle file;
  std::string owner;  // SID text
};

// Opens an existing file at path (a Windows path) for reading, without
// following a reparse point, and checks it with ipcFileOwner; a file that
// fails is closed.
base::Result<trustedIPCFile> openTrustedIPCFile(const std::string& path, bool publicRead);

}  // namespace tamrel::winclient
