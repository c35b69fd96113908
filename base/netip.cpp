#include "base/netip.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tamrel::base {

namespace {

// The first 96 bits of ::ffff:a.b.c.d; From4 writes them and Is4In6 looks for them.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

Result<std::array<std::uint8_t, 4>> ParseV4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return Fail(NewError("IPv4 address too short"));
      ++pos;
    }
    std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      // Stops at a fourth digit or at a value such as 256, so value stays below 2560 and cannot
      // overflow.
      if (pos - start >= 3 || value > 255) return Fail(NewError("IPv4 field has value >255"));
      ++pos;
    }
    if (pos == start) return Fail(NewError("unexpected character in IPv4 address"));
    // Other parsers may read a leading zero as octal, making 010 either 8 or 10, so such a field
    // is refused; a single 0 passes.
    if (pos - start > 1 && text[start] == '0') return Fail(NewError("IPv4 field has octet with leading zero"));
    out[field] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return Fail(NewError("unexpected character in IPv4 address"));
  return out;
}

// The -1 for other characters is what ends the digit loop in ParseV6.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted quad of four bytes, appended without a formatting library: the
// exemption planner prints tens of thousands of prefixes at a time.
void AppendDotted(std::string& out, const std::uint8_t* b) {
  char buf[16];
  char* p = buf;
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    p = std::to_chars(p, buf + sizeof buf, b[i]).ptr;
  }
  out.append(buf, p);
}

// Writes the groups from left to right as if there were no gap and remembers in ellipsis the byte
// offset where "::" stood, or -1. The gap is opened at the end, when the number of missing bytes
// is known.
Result<std::array<std::uint8_t, 16>> ParseV6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  int ellipsis = -1;
  int i = 0;  // bytes written
  std::size_t pos = 0;
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    pos = 2;
    if (pos == text.size()) return out;
  }
  while (i < 16) {
    std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && HexValue(text[pos]) >= 0) {
      value = value * 16 + HexValue(text[pos]);
      ++pos;
      if (pos - start > 4) return Fail(NewError("IPv6 field has value >=2^16"));
    }
    if (pos == start) return Fail(NewError("each colon-separated field must have at least one digit"));
    // A dot shows that the digits just read were decimal, so value is dropped and ParseV4 reads
    // again from start. Without "::" the quad must begin at byte 12; with it, any place that
    // leaves four bytes will do.
    if (pos < text.size() && text[pos] == '.') {
      if (ellipsis < 0 && i != 12) return Fail(NewError("embedded IPv4 address must replace the final 2 fields"));
      if (i + 4 > 16) return Fail(NewError("too many hex fields to fit an embedded IPv4 at the end"));
      auto v4 = ParseV4(text.substr(start));
      if (!v4) return Fail(v4.error());
      std::memcpy(out.data() + i, v4->data(), 4);
      i += 4;
      pos = text.size();
      break;
    }
    out[i] = static_cast<std::uint8_t>(value >> 8);
    out[i + 1] = static_cast<std::uint8_t>(value);
    i += 2;
    if (pos == text.size()) break;
    if (text[pos] != ':') return Fail(NewError("unexpected character, want colon"));
    ++pos;
    if (pos == text.size()) return Fail(NewError("colon must be followed by more characters"));
    // One colon is already consumed, so a second one here means "::", and i is the offset at which
    // the zeros belong.
    if (text[pos] == ':') {
      if (ellipsis >= 0) return Fail(NewError("multiple :: in address"));
      ellipsis = i;
      ++pos;
      if (pos == text.size()) break;
    }
  }
  // Reached with text left over when eight groups are full and a ninth follows.
  if (pos != text.size()) return Fail(NewError("trailing garbage after address"));
  if (i < 16) {
    if (ellipsis < 0) return Fail(NewError("address string too short"));
    int n = 16 - i;
    // For "1::2", i is 4 and ellipsis 2, so n is 12: bytes 2 and 3 move to 14 and 15, then 2 to 13
    // are zeroed. Going from the last byte down keeps a tail longer than the gap from overwriting
    // itself.
    for (int j = i - 1; j >= ellipsis; --j) out[j + n] = out[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) out[j] = 0;
  } else if (ellipsis >= 0) {
    // Eight written groups leave "::" nothing to stand for.
    return Fail(NewError("the :: must expand to at least one field of zeros"));
  }
  return out;
}

}  // namespace

Addr Addr::From4(std::array<std::uint8_t, 4> bytes) {
  Addr a;
  std::memcpy(a.bytes_.data(), kMappedPrefix.data(), 12);
  std::memcpy(a.bytes_.data() + 12, bytes.data(), 4);
  a.family_ = 4;
  return a;
}

Addr Addr::From16(std::array<std::uint8_t, 16> bytes) {
  Addr a;
  a.bytes_ = bytes;
  a.family_ = 6;
  return a;
}

bool Addr::Is4In6() const {
  return family_ == 6 && std::memcmp(bytes_.data(), kMappedPrefix.data(), 12) == 0;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  return From4(As4());
}

// Takes the last four bytes whatever the family, so the result has meaning only for IPv4 and
// mapped addresses.
std::array<std::uint8_t, 4> Addr::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::uint32_t Addr::V4Value() const {
  return (std::uint32_t{bytes_[12]} << 24) | (std::uint32_t{bytes_[13]} << 16) | (std::uint32_t{bytes_[14]} << 8) |
         bytes_[15];
}

Addr Addr::WithZone(std::string zone) const {
  Addr a = *this;
  // Only IPv6 addresses take a zone; an IPv4 address is returned without one.
  if (family_ == 6) a.zone_ = std::move(zone);
  return a;
}

bool Addr::IsUnspecified() const {
  if (family_ == 4) return V4Value() == 0;
  if (family_ == 6) {
    for (auto b : bytes_) {
      if (b) return false;
    }
    return true;
  }
  return false;
}

bool Addr::IsLoopback() const {
  if (family_ == 4) return bytes_[12] == 127;
  if (family_ == 6) {
    for (int i = 0; i < 15; ++i) {
      if (bytes_[i]) return false;
    }
    return bytes_[15] == 1;
  }
  return false;
}

bool Addr::IsMulticast() const {
  // The top four bits 1110 cover 224 to 239 in the first byte.
  if (family_ == 4) return (bytes_[12] & 0xf0) == 0xe0;
  if (family_ == 6) return bytes_[0] == 0xff;
  return false;
}

bool Addr::IsLinkLocalUnicast() const {
  if (family_ == 4) return bytes_[12] == 169 && bytes_[13] == 254;
  // Matches fe80::/10: the mask keeps two bits of the second byte, so fe80 to febf pass.
  if (family_ == 6) return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
  return false;
}

std::string Addr::String() const {
  if (family_ == 0) return "invalid IP";
  std::string out;
  if (family_ == 4) {
    AppendDotted(out, bytes_.data() + 12);
    return out;
  }
  if (Is4In6()) {
    out = "::ffff:";
    AppendDotted(out, bytes_.data() + 12);
  } else {
    // The longest run of two or more zero groups, the first on a tie, becomes "::".
    int best_start = -1, best_len = 0;
    for (int g = 0; g < 8;) {
      if (bytes_[2 * g] == 0 && bytes_[2 * g + 1] == 0) {
        int start = g;
        while (g < 8 && bytes_[2 * g] == 0 && bytes_[2 * g + 1] == 0) ++g;
        // The strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 prints as
        // 1::2:0:0:3:4.
        if (g - start > best_len && g - start >= 2) {
          best_start = start;
          best_len = g - start;
        }
      } else {
        ++g;
      }
    }
    for (int g = 0; g < 8; ++g) {
      if (g == best_start) {
        out += "::";
        // One less than the run, because the loop's own ++g makes the last step.
        g += best_len - 1;
        continue;
      }
      // No colon at the start or straight after "::", which already ends in one.
      if (!out.empty() && out.back() != ':') out += ':';
      out += fmt::format("{:x}", (bytes_[2 * g] << 8) | bytes_[2 * g + 1]);
    }
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

// Orders by family, then bytes, then zone. The bytes are in network order, so memcmp gives numeric
// order.
std::strong_ordering Addr::operator<=>(const Addr& other) const {
  if (auto c = BitLen() <=> other.BitLen(); c != 0) return c;
  if (auto c = std::memcmp(bytes_.data(), other.bytes_.data(), 16) <=> 0; c != 0) return c;
  return zone_ <=> other.zone_;
}

Result<Addr> ParseAddr(std::string_view text) {
  if (text.empty()) return Fail(NewError("ParseAddr(\"\"): unable to parse IP"));
  auto fail = [&](const Error& why) {
    return Fail(NewError(fmt::format("ParseAddr(\"{}\"): {}", text, why.Message())));
  };
  // Without a colon the text can only be IPv4, so a zone on an IPv4 address ends up in ParseV4,
  // which refuses the '%'.
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseV4(text);
    if (!v4) return fail(v4.error());
    return Addr::From4(*v4);
  }
  std::string_view body = text;
  std::string zone;
  // Splits at the first '%'; later ones belong to the zone.
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    body = text.substr(0, pct);
    zone = std::string(text.substr(pct + 1));
    if (zone.empty()) return fail(NewError("zone must be a non-empty string"));
  }
  auto v6 = ParseV6(body);
  if (!v6) return fail(v6.error());
  return Addr::From16(*v6).WithZone(std::move(zone));
}


Prefix::Prefix(Addr addr, int bits) {
  if (!addr.IsValid() || !addr.Zone().empty() || bits < 0 || bits > addr.BitLen()) return;
  addr_ = std::move(addr);
  bits_ = bits;
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return Prefix();
  auto bytes = addr_.As16();
  int offset = addr_.Is4() ? 96 : 0;
  int keep = offset + bits_;
  for (int i = 0; i < 16; ++i) {
    int bit_start = i * 8;
    if (bit_start >= keep) {
      bytes[i] = 0;
    } else if (bit_start + 8 > keep) {
      bytes[i] &= static_cast<std::uint8_t>(0xff << (8 - (keep - bit_start)));
    }
  }
  Addr masked = addr_.Is4() ? Addr::From4({bytes[12], bytes[13], bytes[14], bytes[15]}) : Addr::From16(bytes);
  return Prefix(masked, bits_);
}

bool Prefix::Contains(const Addr& addr) const {
  if (!IsValid() || !addr.IsValid() || addr.BitLen() != addr_.BitLen() || !addr.Zone().empty()) return false;
  // Compare the first bits_ bits of the family's own form, byte by byte.
  const auto& a = addr.As16();
  const auto& b = addr_.As16();
  int start = addr_.Is4() ? 12 : 0;
  int whole = bits_ / 8;
  for (int i = 0; i < whole; ++i) {
    if (a[start + i] != b[start + i]) return false;
  }
  int rest = bits_ % 8;
  // Besides saving work, this keeps the index below in range: a /32 or /128 has start + whole
  // equal to 16, past the last byte.
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return ((a[start + whole] ^ b[start + whole]) & mask) == 0;
}

bool Prefix::Overlaps(const Prefix& other) const {
  if (!IsValid() || !other.IsValid() || addr_.BitLen() != other.addr_.BitLen()) return false;
  int bits = std::min(bits_, other.bits_);
  return Prefix(addr_, bits).Masked() == Prefix(other.addr_, bits).Masked();
}

Addr Prefix::Last() const {
  if (!IsValid()) return Addr();
  auto bytes = Masked().addr_.As16();
  int offset = addr_.Is4() ? 96 : 0;
  int keep = offset + bits_;
  for (int i = 0; i < 16; ++i) {
    int bit_start = i * 8;
    if (bit_start >= keep) {
      bytes[i] = 0xff;
    } else if (bit_start + 8 > keep) {
      bytes[i] |= static_cast<std::uint8_t>(0xff >> (keep - bit_start));
    }
  }
  return addr_.Is4() ? Addr::From4({bytes[12], bytes[13], bytes[14], bytes[15]}) : Addr::From16(bytes);
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  std::string out = addr_.String();
  // Enough for the longest length, 128, as to_chars writes no NUL.
  char buf[4];
  out += '/';
  out.append(buf, std::to_chars(buf, buf + sizeof buf, bits_).ptr);
  return out;
}

// Sorts by family, then shorter lengths first, then address, host bits included.
std::strong_ordering Prefix::operator<=>(const Prefix& other) const {
  if (auto c = addr_.BitLen() <=> other.addr_.BitLen(); c != 0) return c;
  if (auto c = bits_ <=> other.bits_; c != 0) return c;
  return addr_ <=> other.addr_;
}

Result<Prefix> ParsePrefix(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Fail(NewError(fmt::format("ParsePrefix(\"{}\"): {}", text, why)));
  };
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return fail("no '/'");
  auto addr = ParseAddr(text.substr(0, slash));
  if (!addr) return fail(addr.error().Message());
  if (!addr->Zone().empty()) return fail("IPv6 zones cannot be present in a prefix");
  // Decimal digits only: no sign (from_chars alone takes "-0"), no leading zero.
  std::string_view bits_text = text.substr(slash + 1);
  bool digits = !bits_text.empty() && bits_text.size() <= 3 &&
                std::all_of(bits_text.begin(), bits_text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Stays -1 when the text is refused, so the range check below catches both bad text and a length
  // too long for the family, such as 33 for IPv4.
  int bits = -1;
  if (digits && !(bits_text.size() > 1 && bits_text[0] == '0')) {
    std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  }
  if (bits < 0 || bits > addr->BitLen()) return fail(fmt::format("bad bits after slash: \"{}\"", bits_text));
  return Prefix(*addr, bits);
}

std::string AddrPort::String() const {
  if (addr_.Is4()) return fmt::format("{}:{}", addr_.String(), port_);
  // Brackets keep the address's own colons apart from the one before the port.
  return fmt::format("[{}]:{}", addr_.String(), port_);
}

Result<AddrPort> ParseAddrPort(std::string_view text) {
  // The last colon is taken, so an unbracketed "1::2:80" splits into 1::2 and 80 and is then
  // refused by the bracket check at the end.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Fail(NewError("not an ip:port"));
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses trailing characters such as "80x", and the parse into a wider type lets
  // 65536 be seen and rejected before the cast.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return Fail(NewError("invalid port " + std::string(port_text)));
  }
  auto addr = ParseAddr(host);
  if (!addr) return Fail(addr.error());
  if (addr->Is6() != bracketed) return Fail(NewError("IPv6 addresses must be surrounded by square brackets"));
  return AddrPort(*addr, static_cast<std::uint16_t>(port));
}

}  // namespace tamrel::base

std::size_t std::hash<tamrel::base::Addr>::operator()(const tamrel::base::Addr& addr) const noexcept {
  std::size_t h = static_cast<std::size_t>(addr.BitLen());
  for (auto b : addr.As16()) h = h * 131 + b;
  return h ^ std::hash<std::string>()(addr.Zone());
}
