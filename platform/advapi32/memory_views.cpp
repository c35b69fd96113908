#include "platform/advapi32/memory_views.h"

#include <cstring>
#include <span>

#include "platform/local_memory.h"
#include "platform/utf16.h"

namespace tamrel::platform::advapi32 {

std::optional<Sid> SidAt(const void* sid) {
  if (sid == nullptr) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return SidFromBytes(sid, 8 + 4 * std::size_t{std::min<BYTE>(bytes[1], SID_MAX_SUB_AUTHORITIES)});
}

std::optional<std::vector<Ace>> AclAt(const void* acl) {
  if (acl == nullptr) return std::nullopt;
  return AclFromBytes(acl, static_cast<const ACL*>(acl)->AclSize);
}

std::optional<SecurityDescriptor> DescriptorAt(const void* descriptor) {
  if (descriptor == nullptr) return std::nullopt;
  return FromSelfRelative(descriptor, DeclaredSelfRelativeSize(descriptor));
}

LPWSTR LocalText(std::string_view text) {
  auto wide = Utf8ToUtf16(text);
  if (!wide) return nullptr;
  const auto* bytes = reinterpret_cast<const BYTE*>(wide->c_str());
  return static_cast<LPWSTR>(LocalAllocCopy(std::span(bytes, (wide->size() + 1) * sizeof(WCHAR))));
}

}  // namespace tamrel::platform::advapi32
