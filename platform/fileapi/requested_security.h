// The descriptor a caller hands a creating call in SECURITY_ATTRIBUTES.
#pragma once

#include <expected>
#include <optional>

#include "platform/security_descriptor.h"

namespace tamrel::platform::fileapi {

// The descriptor asked for, nothing when none is, or
// ERROR_INVALID_SECURITY_DESCR for memory without a descriptor that has a DACL.
inline std::expected<std::optional<SecurityDescriptor>, DWORD> RequestedSecurity(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return std::nullopt;
  const void* bytes = attributes->lpSecurityDescriptor;
  std::optional<SecurityDescriptor> descriptor = FromSelfRelative(bytes, DeclaredSelfRelativeSize(bytes));
  if (!descriptor || !descriptor->daclPresent) return std::unexpected(ERROR_INVALID_SECURITY_DESCR);
  return descriptor;
}

}  // namespace tamrel::platform::fileapi
