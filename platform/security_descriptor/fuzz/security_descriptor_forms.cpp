// Descriptors come back from outside: SDDL from a file's extended attribute
// (which the file's owner may write) and binary descriptors and ACLs from
// callers. Neither reader may read past its input, and whatever either accepts
// must come back unchanged through the other form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/security_descriptor.h"

using namespace tamrel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                        DACL_SECURITY_INFORMATION;
  if (auto parsed = ParseSddl(text)) {
    auto again = ParseSddl(FormatSddl(*parsed, kAll));
    if (!again || *again != *parsed) std::abort();
    std::vector<BYTE> bytes = SelfRelativeBytes(*parsed);
    auto from_bytes = FromSelfRelative(bytes.data(), bytes.size());
    if (!from_bytes || *from_bytes != *parsed) std::abort();
  }
  if (auto binary = FromSelfRelative(data, size)) {
    std::vector<BYTE> bytes = SelfRelativeBytes(*binary);
    auto again = FromSelfRelative(bytes.data(), bytes.size());
    if (!again || *again != *binary) std::abort();
  }
  if (auto entries = AclFromBytes(data, size)) {
    std::vector<BYTE> bytes = AclBytes(*entries);
    auto again = AclFromBytes(bytes.data(), bytes.size());
    if (!again || *again != *entries) std::abort();
  }
  return 0;
}
