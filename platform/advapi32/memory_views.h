// Reading what callers pass in: SIDs, ACLs and descriptors, each bounded by
// the sizes its own fields declare, as Windows reads them.
#pragma once

#include <optional>
#include <string_view>

#include "platform/security_descriptor.h"

namespace tamrel::platform::advapi32 {

std::optional<Sid> SidAt(const void* sid);
std::optional<std::vector<Ace>> AclAt(const void* acl);
// Self-relative descriptors only, which every call here hands out.
std::optional<SecurityDescriptor> DescriptorAt(const void* descriptor);

// A zero-terminated UTF-16 copy of text in a new local block; null when out
// of memory.
LPWSTR LocalText(std::string_view text);

}  // namespace tamrel::platform::advapi32
