// IP addresses, prefixes and address:port pairs as small values: parsing,
// canonical text (RFC 5952), masking, containment and ordering.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::base {

class Addr {
 public:
  Addr() = default;  // the invalid address
  static Addr From4(std::array<std::uint8_t, 4> bytes);
  static Addr From16(std::array<std::uint8_t, 16> bytes);
  static Addr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return From4({a, b, c, d}); }

  bool IsValid() const { return family_ != 0; }
  bool Is4() const { return family_ == 4; }
  bool Is6() const { return family_ == 6; }
  // An IPv6 address of the ::ffff:a.b.c.d form.
  bool Is4In6() const;
  // The IPv4 address inside an IPv4-mapped one; other addresses unchanged.
  Addr Unmap() const;
  int BitLen() const { return family_ == 4 ? 32 : family_ == 6 ? 128 : 0; }

  std::array<std::uint8_t, 4> As4() const;  // Is4 or Is4In6 only
  const std::array<std::uint8_t, 16>& As16() const { return bytes_; }  // IPv4 as mapped
  std::uint32_t V4Value() const;  // Is4 only, host order
  const std::string& Zone() const { return zone_; }
  Addr WithZone(std::string zone) const;

  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;

  // RFC 5952 for IPv6 ("::ffff:1.2.3.4" for mapped), dotted quad for IPv4,
  // "invalid IP" for the invalid address.
  std::string String() const;

  // Invalid first, then IPv4, then IPv6; by bytes, then zone.
  std::strong_ordering operator<=>(const Addr& other) const;
  bool operator==(const Addr& other) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
  std::uint8_t family_ = 0;
  std::string zone_;
};

Result<Addr> ParseAddr(std::string_view text);

class Prefix {
 public:
  Prefix() = default;  // invalid
  Prefix(Addr addr, int bits);  // invalid when bits is out of range for the family or addr has a zone

  bool IsValid() const { return bits_ >= 0; }
  const Addr& Address() const { return addr_; }
  int Bits() const { return bits_; }
  bool IsSingleIP() const { return IsValid() && bits_ == addr_.BitLen(); }
  // Host bits cleared.
  Prefix Masked() const;
  // Same family and inside (an IPv4-mapped address is not inside an IPv4 prefix).
  bool Contains(const Addr& addr) const;
  bool Overlaps(const Prefix& other) const;
  // The highest address of the prefix.
  Addr Last() const;
  std::string String() const;  // "addr/bits", "invalid Prefix"

  std::strong_ordering operator<=>(const Prefix& other) const;
  bool operator==(const Prefix& other) const = default;

 private:
  Addr addr_;
  int bits_ = -1;
};

// "a.b.c.d/n" or "x::y/n"; the address is kept as written (not masked).
Result<Prefix> ParsePrefix(std::string_view text);

class AddrPort {
 public:
  AddrPort() = default;
  AddrPort(Addr addr, std::uint16_t port) : addr_(std::move(addr)), port_(port) {}
  const Addr& Address() const { return addr_; }
  std::uint16_t Port() const { return port_; }
  bool IsValid() const { return addr_.IsValid(); }
  std::string String() const;  // "1.2.3.4:53", "[::1]:53"
  std::strong_ordering operator<=>(const AddrPort& other) const = default;
  bool operator==(const AddrPort& other) const = default;

 private:
  Addr addr_;
  std::uint16_t port_ = 0;
};

Result<AddrPort> ParseAddrPort(std::string_view text);

}  // namespace tamrel::base

template <>
struct std::hash<tamrel::base::Addr> {
  std::size_t operator()(const tamrel::base::Addr& addr) const noexcept;
};
template <>
struct std::hash<tamrel::base::AddrPort> {
  std::size_t operator()(const tamrel::base::AddrPort& ap) const noexcept {
    return std::hash<tamrel::base::Addr>()(ap.Address()) * 31 + ap.Port();
  }
};
