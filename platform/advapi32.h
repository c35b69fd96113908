// Security descriptors, SIDs and the process token: SDDL conversion both
// ways, the owner and DACL of an open file (GetSecurityInfo and
// SetSecurityInfo), entry-by-entry reading of a DACL, and the user SID of
// the process token. What they return is freed with LocalFree
// (local_memory.h); the pointers GetSecurityInfo gives point into its
// descriptor. Identities map to SIDs as file_security.h says.
#pragma once

#include "platform/local_memory.h"
#include "platform/winnt_security.h"

namespace tamrel::platform {

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 };

enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

// SDDL text to a self-relative descriptor (revision SDDL_REVISION_1);
// ERROR_INVALID_PARAMETER for text it cannot read. size may be null.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size);
// The parts of descriptor selected by info as SDDL; length (may be null)
// counts the characters with the terminating zero.
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                          SECURITY_INFORMATION info, LPWSTR* sddl, ULONG* length);

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID first, PSID second);
DWORD GetLengthSid(PSID sid);

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL* control,
                                  DWORD* revision);
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, BOOL* owner_defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* dacl_present, PACL* dacl,
                               BOOL* dacl_defaulted);
// The entry at index of acl (an ACCESS_ALLOWED_ACE or an access-denied one).
BOOL GetAce(PACL acl, DWORD index, void** ace);

// The owner (OWNER_SECURITY_INFORMATION, needs READ_CONTROL on the handle)
// and DACL (DACL_SECURITY_INFORMATION, likewise) of an open file. Gives the
// error code; group and SACL are not kept and come back null.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// Replaces the DACL of an open file (needs WRITE_DAC on the handle); with
// PROTECTED_DACL_SECURITY_INFORMATION it is protected, otherwise not. Owner,
// group and SACL cannot be set here (ERROR_NOT_SUPPORTED).
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                      PACL dacl, PACL sacl);

// The pseudo-handle of the process's token, which needs no closing.
HANDLE GetCurrentProcessToken();
// TokenUser only: a TOKEN_USER followed by its SID, for the effective uid.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         DWORD information_length, DWORD* return_length);

}  // namespace tamrel::platform
