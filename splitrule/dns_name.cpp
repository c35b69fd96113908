#include "splitrule/dns_name.h"

#include <cstring>

namespace tamrel::splitrule {

namespace {

constexpr std::uint8_t kPointerBits = 0xC0;

char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::size_t PointerTarget(DNSBytes m, std::size_t offset) {
  return static_cast<std::size_t>(((m[offset] & 0x3F) << 8) | m[offset + 1]);
}

}  // namespace

std::optional<dnsNameEnd> readDNSNameInto(DNSBytes m, std::size_t offset, std::string& name) {
  name.clear();
  std::size_t wire_len = 0;  // length bytes and labels so far
  std::optional<std::size_t> resume;
  int jumps = 0;
  while (offset < m.size() && jumps <= dnsMaxNameJumps) {
    const std::uint8_t b = m[offset];
    if (b == 0) return dnsNameEnd{resume ? *resume : offset + 1, jumps};
    switch (b & kPointerBits) {
      case kPointerBits:
        if (offset + 1 >= m.size()) return std::nullopt;
        if (!resume) resume = offset + 2;
        offset = PointerTarget(m, offset);
        ++jumps;
        continue;
      case 0x40:
      case 0x80:
        return std::nullopt;
      default:
        break;
    }
    const std::size_t len = b;
    if (len > m.size() - offset - 1) return std::nullopt;
    wire_len += len + 1;
    // Checked label by label (the closing zero byte must still fit), so a
    // long pointer chain is cut off early.
    if (wire_len + 1 > dnsMaxNameWireBytes) return std::nullopt;
    const char* label = reinterpret_cast<const char*>(m.data() + offset + 1);
    // A "." or NUL inside a label would let one wire name pass for another
    // once the labels are joined as text.
    if (std::memchr(label, '.', len) != nullptr || std::memchr(label, 0, len) != nullptr) return std::nullopt;
    if (!name.empty()) name.push_back('.');
    const std::size_t start = name.size();
    name.append(label, len);
    for (std::size_t i = start; i < name.size(); ++i) name[i] = ToLowerASCII(name[i]);
    offset += len + 1;
  }
  return std::nullopt;
}

std::optional<dnsName> dnsReadName(DNSBytes m, std::size_t offset) {
  dnsName out{{}, 0};
  auto end = readDNSNameInto(m, offset, out.name);
  if (!end) return std::nullopt;
  out.next = end->next;
  return out;
}

bool appendDNSNameUncompressed(DNSBytes m, std::size_t offset, std::vector<std::uint8_t>& out) {
  std::string checked;
  if (!readDNSNameInto(m, offset, checked)) return false;
  // The name reads, so this walk takes the same path inside the message and
  // ends at its zero byte.
  while (m[offset] != 0) {
    if ((m[offset] & kPointerBits) == kPointerBits) {
      offset = PointerTarget(m, offset);
      continue;
    }
    const std::size_t label_end = offset + 1 + m[offset];
    out.insert(out.end(), m.begin() + static_cast<std::ptrdiff_t>(offset),
               m.begin() + static_cast<std::ptrdiff_t>(label_end));
    offset = label_end;
  }
  out.push_back(0);
  return true;
}

std::optional<dnsNameTable::Ref> dnsNameTable::ReadAt(DNSBytes m, std::size_t offset, int leading_pointers) {
  if (offset >= m.size()) return std::nullopt;
  if (atOffset_.empty()) atOffset_.assign(m.size(), kUnread);
  if (const int seen = atOffset_[offset]; seen != kUnread) return refs_[static_cast<std::size_t>(seen)];
  // A name that begins with a pointer is the name it points at, one jump
  // longer.
  std::optional<Ref> ref;
  if (offset + 1 < m.size() && (m[offset] & kPointerBits) == kPointerBits) {
    if (leading_pointers >= dnsMaxNameJumps) return std::nullopt;
    auto target = ReadAt(m, PointerTarget(m, offset), leading_pointers + 1);
    if (!target || target->jumps >= dnsMaxNameJumps) return std::nullopt;
    ref = Ref{target->id, offset + 2, target->jumps + 1};
  } else {
    auto end = readDNSNameInto(m, offset, scratch_);
    if (!end) return std::nullopt;
    auto [it, added] = byName_.try_emplace(scratch_, static_cast<int>(names_.size()));
    if (added) names_.push_back(&it->first);
    ref = Ref{it->second, end->next, end->jumps};
  }
  atOffset_[offset] = static_cast<int>(refs_.size());
  refs_.push_back(*ref);
  return ref;
}

}  // namespace tamrel::splitrule
