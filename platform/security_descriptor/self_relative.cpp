#include <algorithm>
#include <cstring>

#include "platform/security_descriptor.h"

namespace tamrel::platform {

namespace {

// SECURITY_DESCRIPTOR_RELATIVE: revision, padding, control, then the offsets
// of owner, group, SACL and DACL from the descriptor's start.
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAceFixedSize = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

template <typename T>
void Put(std::vector<BYTE>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const BYTE* bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

void Append(std::vector<BYTE>& bytes, const std::vector<BYTE>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace

std::vector<BYTE> AclBytes(const std::vector<Ace>& entries) {
  std::vector<BYTE> bytes(sizeof(ACL));
  for (const Ace& ace : entries) {
    std::vector<BYTE> sid = SidBytes(ace.sid);
    std::size_t at = bytes.size();
    bytes.resize(at + kAceFixedSize);
    bytes[at] = ace.type;
    bytes[at + 1] = ace.flags;
    Put<WORD>(bytes, at + 2, static_cast<WORD>(kAceFixedSize + sid.size()));
    Put<ACCESS_MASK>(bytes, at + 4, ace.mask);
    Append(bytes, sid);
  }
  bytes[0] = ACL_REVISION;
  Put<WORD>(bytes, 2, static_cast<WORD>(bytes.size()));
  Put<WORD>(bytes, 4, static_cast<WORD>(entries.size()));
  return bytes;
}

std::optional<std::vector<Ace>> AclFromBytes(const void* memory, std::size_t max_size) {
  if (memory == nullptr || max_size < sizeof(ACL)) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(memory);
  std::size_t size = Get<WORD>(bytes, 2);
  std::size_t count = Get<WORD>(bytes, 4);
  if (bytes[0] != ACL_REVISION || size < sizeof(ACL) || size > max_size) return std::nullopt;
  std::vector<Ace> entries;
  std::size_t at = sizeof(ACL);
  for (std::size_t i = 0; i < count; ++i) {
    if (size - at < kAceFixedSize) return std::nullopt;
    std::size_t ace_size = Get<WORD>(bytes, at + 2);
    if (ace_size < kAceFixedSize || ace_size > size - at) return std::nullopt;
    BYTE type = bytes[at];
    if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE) return std::nullopt;
    auto sid = SidFromBytes(bytes + at + kAceFixedSize, ace_size - kAceFixedSize);
    if (!sid) return std::nullopt;
    entries.push_back(
        Ace{.type = type, .flags = bytes[at + 1], .mask = Get<ACCESS_MASK>(bytes, at + 4), .sid = std::move(*sid)});
    at += ace_size;
  }
  return entries;
}

std::vector<BYTE> SelfRelativeBytes(const SecurityDescriptor& descriptor) {
  std::vector<BYTE> bytes(kHeaderSize);
  SECURITY_DESCRIPTOR_CONTROL control = SE_SELF_RELATIVE;
  if (descriptor.daclPresent) control |= SE_DACL_PRESENT;
  if (descriptor.daclProtected) control |= SE_DACL_PROTECTED;
  if (descriptor.daclAutoInherited) control |= SE_DACL_AUTO_INHERITED;
  bytes[0] = SECURITY_DESCRIPTOR_REVISION;
  Put<WORD>(bytes, 2, control);
  auto place = [&](std::size_t offset_at, const std::vector<BYTE>& part) {
    Put<DWORD>(bytes, offset_at, static_cast<DWORD>(bytes.size()));
    Append(bytes, part);
  };
  if (descriptor.owner) place(4, SidBytes(*descriptor.owner));
  if (descriptor.group) place(8, SidBytes(*descriptor.group));
  if (descriptor.daclPresent) place(16, AclBytes(descriptor.dacl));
  return bytes;
}

std::optional<SecurityDescriptor> FromSelfRelative(const void* memory, std::size_t max_size) {
  if (memory == nullptr || max_size < kHeaderSize) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(memory);
  auto control = Get<SECURITY_DESCRIPTOR_CONTROL>(bytes, 2);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE)) return std::nullopt;
  SecurityDescriptor out;
  auto sid_at = [&](std::size_t offset_at, std::optional<Sid>& into) {
    std::size_t offset = Get<DWORD>(bytes, offset_at);
    if (offset == 0) return true;
    if (offset < kHeaderSize || offset >= max_size) return false;
    into = SidFromBytes(bytes + offset, max_size - offset);
    return into.has_value();
  };
  if (!sid_at(4, out.owner) || !sid_at(8, out.group)) return std::nullopt;
  out.daclPresent = (control & SE_DACL_PRESENT) != 0;
  out.daclProtected = (control & SE_DACL_PROTECTED) != 0;
  out.daclAutoInherited = (control & SE_DACL_AUTO_INHERITED) != 0;
  std::size_t dacl_offset = Get<DWORD>(bytes, 16);
  // A present DACL at offset 0 is a null DACL, which grants everyone
  // everything; it is not a shape these files take.
  if (out.daclPresent) {
    if (dacl_offset < kHeaderSize || dacl_offset >= max_size) return std::nullopt;
    auto entries = AclFromBytes(bytes + dacl_offset, max_size - dacl_offset);
    if (!entries) return std::nullopt;
    out.dacl = std::move(*entries);
  }
  return out;
}

std::size_t DeclaredSelfRelativeSize(const void* memory) {
  if (memory == nullptr) return 0;
  const auto* bytes = static_cast<const BYTE*>(memory);
  std::size_t size = kHeaderSize;
  for (std::size_t sid_offset_at : {4, 8}) {
    std::size_t offset = Get<DWORD>(bytes, sid_offset_at);
    if (offset != 0) size = std::max(size, offset + 8 + 4 * std::size_t{bytes[offset + 1]});
  }
  if (std::size_t offset = Get<DWORD>(bytes, 16); offset != 0) {
    size = std::max(size, offset + Get<WORD>(bytes, offset + 2));
  }
  return size;
}

}  // namespace tamrel::platform
