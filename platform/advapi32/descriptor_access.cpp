/*
 * Reads SIDs, ACLs and self-relative descriptors straight from the caller's memory. The advapi32
 * views parse a block first; only then are fields read at fixed offsets or entries walked.
 * Pointers handed out lead into the caller's own block, so they last only as long as it does and
 * are not freed separately.
 */
#include <cstring>

#include "platform/advapi32.h"
#include "platform/advapi32/memory_views.h"
#include "platform/kernel32.h"

namespace tamrel::platform {

namespace {

// Where SECURITY_DESCRIPTOR_RELATIVE keeps its control word and offsets.
constexpr std::size_t kControlAt = 2;
constexpr std::size_t kOwnerOffsetAt = 4;
// The owner, group and SACL offsets, four bytes each from 4 on, come before this one.
constexpr std::size_t kDaclOffsetAt = 16;

// Sets the last error and gives FALSE, so a check can fail in one return statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Does no bounds check; callers run DescriptorAt first. memcpy lets the field be read whatever the
// descriptor's alignment.
template <typename T>
T FieldAt(const void* descriptor, std::size_t at) {
  T value;
  std::memcpy(&value, static_cast<const BYTE*>(descriptor) + at, sizeof value);
  return value;
}

// The part at the offset stored at offset_at, or null for none.
void* PartAt(PSECURITY_DESCRIPTOR descriptor, std::size_t offset_at) {
  // Offsets count from the start of the descriptor, not from the field that holds them.
  auto offset = FieldAt<DWORD>(descriptor, offset_at);
  return offset == 0 ? nullptr : static_cast<BYTE*>(descriptor) + offset;
}

}  // namespace

BOOL IsValidSid(PSID sid) { return advapi32::SidAt(sid) ? TRUE : FALSE; }

BOOL EqualSid(PSID first, PSID second) {
  auto a = advapi32::SidAt(first);
  auto b = advapi32::SidAt(second);
  if (!a || !b) return Fail(ERROR_INVALID_SID);
  // FALSE means either different or invalid. Clearing the last error lets the caller tell a plain
  // mismatch from ERROR_INVALID_SID.
  SetLastError(ERROR_SUCCESS);
  return *a == *b ? TRUE : FALSE;
}

// The length is that of the parsed SID's byte form; 0 stands for one that cannot be parsed.
DWORD GetLengthSid(PSID sid) {
  auto parsed = advapi32::SidAt(sid);
  return parsed ? static_cast<DWORD>(SidBytes(*parsed).size()) : 0;
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL* control,
                                  DWORD* revision) {
  if (control == nullptr || revision == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!advapi32::DescriptorAt(descriptor)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *control = FieldAt<SECURITY_DESCRIPTOR_CONTROL>(descriptor, kControlAt);
  *revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, BOOL* owner_defaulted) {
  // All checks come before the first write, so the outputs are untouched on failure. A descriptor
  // without an owner succeeds with a null owner.
  if (owner == nullptr || owner_defaulted == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!advapi32::DescriptorAt(descriptor)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *owner = PartAt(descriptor, kOwnerOffsetAt);
  *owner_defaulted = FALSE;
  return TRUE;
}

// dacl is null when no DACL is present and also when the stored offset is 0, so callers must read
// dacl_present to tell these apart.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* dacl_present, PACL* dacl,
                               BOOL* dacl_defaulted) {
  if (dacl_present == nullptr || dacl == nullptr || dacl_defaulted == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto parsed = advapi32::DescriptorAt(descriptor);
  if (!parsed) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *dacl_present = parsed->daclPresent ? TRUE : FALSE;
  *dacl = parsed->daclPresent ? static_cast<PACL>(PartAt(descriptor, kDaclOffsetAt)) : nullptr;
  *dacl_defaulted = FALSE;
  return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, void** ace) {
  if (ace == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto entries = advapi32::AclAt(acl);
  if (!entries) return Fail(ERROR_INVALID_ACL);
  // index counts from 0, so an empty ACL refuses every index.
  if (index >= entries->size()) return Fail(ERROR_INVALID_PARAMETER);
  // AclAt checked every entry's size, so the walk stays inside the ACL.
  auto* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  // Entries differ in size, so each is reached through the AceSize of those before it: with sizes
  // 20 and 24, index 2 lies 44 bytes past the ACL header.
  for (DWORD i = 0; i < index; ++i) at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
  *ace = at;
  return TRUE;
}

}  // namespace tamrel::platform
