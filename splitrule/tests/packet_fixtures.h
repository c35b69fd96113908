// Packets for the filter, steering and packet tests: datagrams captured from
// the kernel of a test namespace, DNS messages built the way dig and a server
// write them, and a checksum verifier of the tests' own, written apart from
// the code it checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/netip.h"

namespace tamrel::splitrule::testpackets {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(std::string_view text) {
  auto bytes = base::HexDecode(text);
  return bytes ? *bytes : Bytes{};
}

inline base::Addr IP(std::string_view text) { return *base::ParseAddr(text); }

// Captured on a TUN device in a private namespace (10.66.0.2/24 on it):
// `dig @10.66.0.53 www.example.com A` as the kernel sent it: IHL 5, DF clear,
// a real UDP checksum, an EDNS record after the question.
inline constexpr std::string_view kDigQuery =
    "450000548b0b00004011dad30a4200020a420035e48700350040be1b9c940120000100000000000103777777076578616d706c65"
    "03636f6d000001000100002904d000000000000c000a0008605995aeffe865c1";
// The same datagram with a router-alert option (IHL 6), checksum recomputed.
inline constexpr std::string_view kDigQueryIHL6 =
    "460000588b0b0000401145cb0a4200020a42003594040000e48700350040be1b9c940120000100000000000103777777076578"
    "616d706c6503636f6d000001000100002904d000000000000c000a0008605995aeffe865c1";
// The same datagram with DF set, checksum recomputed.
inline constexpr std::string_view kDigQueryDF =
    "450000548b0b400040119ad30a4200020a420035e48700350040be1b9c940120000100000000000103777777076578616d706c65"
    "03636f6d000001000100002904d000000000000c000a0008605995aeffe865c1";
// A TCP SYN to 10.66.0.80:443 as the kernel sent it (DF set, options).
inline constexpr std::string_view kTCPSyn =
    "4500003ccbb0400040065a360a4200020a420050babe01bb60623f2300000000a002faf07fd20000020405b40402080abf429d2200"
    "0000000103030a";
// A padded query to 10.66.0.53:53 split by the kernel at an MTU of 68: the
// first fragment (MF set, offset 0) and the second (offset 6, MF clear).
inline constexpr std::string_view kFirstFragment =
    "45000044907320004011b57b0a4200020a4200359c4000350047e71f1c940120000100000000000003777777076578616d706c65"
    "03636f6d000001000100000000000000";
inline constexpr std::string_view kSecondFragment =
    "4500002b907300064011d58e0a4200020a4200350000000000000000000000000000000000000000000000";
// The same query over IPv6 from fd00:66::2 to fd00:66::53 port 53.
inline constexpr std::string_view kIPv6Query =
    "60037bfd00291140fd000066000000000000000000000002fd0000660000000000000000000000539ea000350029fe931c940120"
    "000100000000000003777777076578616d706c6503636f6d0000010001";

// The RFC 1071 sum of the header's 16-bit words, checksum field included:
// a correct header sums to 0xFFFF.
inline bool IPv4ChecksumOK(std::span<const std::uint8_t> packet) {
  if (packet.size() < 20) return false;
  const std::size_t h = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (h < 20 || packet.size() < h) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < h; i += 2) sum += (std::uint64_t(packet[i]) << 8) | packet[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

// Offsets at which two byte strings of the same length differ.
inline std::vector<std::size_t> ChangedOffsets(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

// DNS messages as dig and a server write them.
inline void PutName(Bytes& m, std::string_view name) {
  while (!name.empty()) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    m.push_back(static_cast<std::uint8_t>(label.size()));
    m.insert(m.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  m.push_back(0);
}

inline void Put16(Bytes& m, std::uint16_t v) {
  m.push_back(static_cast<std::uint8_t>(v >> 8));
  m.push_back(static_cast<std::uint8_t>(v));
}

// A recursive query with one question of type A, as dig sends it (no EDNS).
inline Bytes DNSQuery(std::uint16_t id, std::string_view name, std::uint16_t qtype = 1) {
  Bytes m;
  Put16(m, id);
  Put16(m, 0x0120);
  Put16(m, 1);
  for (int i = 0; i < 3; ++i) Put16(m, 0);
  PutName(m, name);
  Put16(m, qtype);
  Put16(m, 1);
  return m;
}

// A NOERROR response with one A record per address, owner compressed
// against the question.
inline Bytes DNSAnswer(std::uint16_t id, std::string_view name, const std::vector<base::Addr>& addrs,
                       std::uint32_t ttl = 300) {
  Bytes m;
  Put16(m, id);
  Put16(m, 0x8180);
  Put16(m, 1);
  Put16(m, static_cast<std::uint16_t>(addrs.size()));
  Put16(m, 0);
  Put16(m, 0);
  PutName(m, name);
  Put16(m, 1);
  Put16(m, 1);
  for (const auto& addr : addrs) {
    Put16(m, 0xC00C);
    Put16(m, 1);
    Put16(m, 1);
    Put16(m, static_cast<std::uint16_t>(ttl >> 16));
    Put16(m, static_cast<std::uint16_t>(ttl));
    Put16(m, 4);
    auto b = addr.As4();
    m.insert(m.end(), b.begin(), b.end());
  }
  return m;
}

// An IPv4 UDP datagram (IHL 5, DF clear) with a correct header checksum and
// no UDP checksum.
inline Bytes UDPPacket(const base::Addr& src, std::uint16_t sport, const base::Addr& dst, std::uint16_t dport,
                       std::span<const std::uint8_t> payload) {
  Bytes p(28 + payload.size(), 0);
  p[0] = 0x45;
  base::PutUint16(&p[2], static_cast<std::uint16_t>(p.size()));
  p[8] = 64;
  p[9] = 17;
  auto s = src.As4(), d = dst.As4();
  std::copy(s.begin(), s.end(), &p[12]);
  std::copy(d.begin(), d.end(), &p[16]);
  base::PutUint16(&p[20], sport);
  base::PutUint16(&p[22], dport);
  base::PutUint16(&p[24], static_cast<std::uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) sum += (std::uint64_t(p[i]) << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  base::PutUint16(&p[10], static_cast<std::uint16_t>(~sum));
  return p;
}

// An IPv6 UDP datagram (no extension headers, no UDP checksum).
inline Bytes UDP6Packet(const base::Addr& src, std::uint16_t sport, const base::Addr& dst, std::uint16_t dport,
                        std::span<const std::uint8_t> payload) {
  Bytes p(48 + payload.size(), 0);
  p[0] = 0x60;
  base::PutUint16(&p[4], static_cast<std::uint16_t>(8 + payload.size()));
  p[6] = 17;
  p[7] = 64;
  std::copy(src.As16().begin(), src.As16().end(), &p[8]);
  std::copy(dst.As16().begin(), dst.As16().end(), &p[24]);
  base::PutUint16(&p[40], sport);
  base::PutUint16(&p[42], dport);
  base::PutUint16(&p[44], static_cast<std::uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 48);
  return p;
}

// A TCP SYN-sized IPv4 packet (no options) to dst:dport.
inline Bytes TCPPacket(const base::Addr& src, const base::Addr& dst, std::uint16_t dport) {
  Bytes p(40, 0);
  p[0] = 0x45;
  base::PutUint16(&p[2], 40);
  p[8] = 64;
  p[9] = 6;
  auto s = src.As4(), d = dst.As4();
  std::copy(s.begin(), s.end(), &p[12]);
  std::copy(d.begin(), d.end(), &p[16]);
  base::PutUint16(&p[20], 40001);
  base::PutUint16(&p[22], dport);
  p[32] = 0x50;
  p[33] = 0x02;
  return p;
}

}  // namespace tamrel::splitrule::testpackets
