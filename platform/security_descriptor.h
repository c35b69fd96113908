// Security descriptors as values: SIDs, DACL entries and the descriptor, read
// from and written to SDDL text and the Windows self-relative binary form.
// The security and file stand-ins keep descriptors in this shape and hand the
// binary form to callers, as Windows does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winnt_security.h"

namespace tamrel::platform {

struct Sid {
  std::uint64_t authority = 0;  // 48 bits
  std::vector<DWORD> subAuthorities;

  bool operator==(const Sid&) const = default;
};

inline const Sid kSystemSid{5, {18}};                 // "SY", S-1-5-18
inline const Sid kAdministratorsSid{5, {32, 544}};    // "BA", S-1-5-32-544
inline const Sid kUsersSid{5, {32, 545}};             // "BU", S-1-5-32-545
inline const Sid kEveryoneSid{1, {0}};                // "WD", S-1-1-0

// "S-1-…" text, or one of the aliases "SY", "BA", "BU", "WD" when allow_alias.
std::optional<Sid> ParseSid(std::string_view text, bool allow_alias);
// "S-1-…" text.
std::string SidText(const Sid& sid);
// The alias of a well-known SID, else its "S-1-…" text.
std::string SddlSidText(const Sid& sid);

// The Windows binary SID: bytes, or nothing when the memory does not hold a
// valid one within max_size bytes.
std::vector<BYTE> SidBytes(const Sid& sid);
std::optional<Sid> SidFromBytes(const void* bytes, std::size_t max_size);

struct Ace {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  Sid sid;

  bool operator==(const Ace&) const = default;
};

struct SecurityDescriptor {
  std::optional<Sid> owner;
  std::optional<Sid> group;
  bool daclPresent = false;
  bool daclProtected = false;
  bool daclAutoInherited = false;
  std::vector<Ace> dacl;

  bool operator==(const SecurityDescriptor&) const = default;
};

// SDDL with the owner "O:", group "G:" and DACL "D:" parts; entries of the
// types "A" and "D" with the flags OI, CI, NP, IO, ID, masks as right letters
// or "0x…", SIDs as aliases or "S-1-…". Nothing for any other text.
std::optional<SecurityDescriptor> ParseSddl(std::string_view text);
// The parts selected by info (OWNER/GROUP/DACL_SECURITY_INFORMATION), with
// aliases for the well-known SIDs and right letters where a mask has them.
std::string FormatSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION info);

// The self-relative binary form and back; nothing for memory that does not
// hold a valid descriptor of at most max_size bytes.
std::vector<BYTE> SelfRelativeBytes(const SecurityDescriptor& descriptor);
std::optional<SecurityDescriptor> FromSelfRelative(const void* bytes, std::size_t max_size);
// How many bytes a self-relative descriptor says it spans (from its offsets
// and the sizes its parts declare), as Windows reads one passed in.
std::size_t DeclaredSelfRelativeSize(const void* bytes);

// The binary ACL and back.
std::vector<BYTE> AclBytes(const std::vector<Ace>& entries);
std::optional<std::vector<Ace>> AclFromBytes(const void* bytes, std::size_t max_size);

}  // namespace tamrel::platform
