// IPv4 packets for the guard's tests, built with every checksum summed in
// full by the tests' own code (written apart from the incremental update it
// checks), and the fragmenting, reassembling and verifying that goes with
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/netip.h"

namespace tamrel::bridge::testpackets {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kTCP = 6;
inline constexpr std::uint8_t kUDP = 17;
inline constexpr std::uint8_t kICMP = 1;
inline constexpr std::uint16_t kMoreFragments = 0x2000;

inline std::uint32_t V4(std::string_view text) { return base::ParseAddr(text)->V4Value(); }

struct packetShape {
  std::uint8_t proto = kTCP;
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint16_t sport = 0;  // TCP and UDP; ICMP: the echo identifier
  std::uint16_t dport = 0;
  std::size_t payload = 64;
  std::size_t options = 0;  // IPv4 option bytes, a multiple of 4
  bool udpNoChecksum = false;
  std::uint16_t id = 0x4d2;
  std::size_t padding = 0;  // bytes after the total length, as some links add
  std::uint8_t seed = 1;    // for the payload bytes
};

// The one's-complement sum of 16-bit words, an odd last byte padded with 0.
inline std::uint32_t Sum16(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
  std::uint64_t s = sum;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) s += (std::uint32_t{bytes[i]} << 8) | bytes[i + 1];
  if (bytes.size() % 2) s += std::uint32_t{bytes.back()} << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<std::uint32_t>(s);
}

inline std::size_t HeaderLen(std::span<const std::uint8_t> p) { return static_cast<std::size_t>(p[0] & 0x0F) * 4; }
inline std::size_t TotalLen(std::span<const std::uint8_t> p) { return base::Uint16(&p[2]); }
inline std::uint32_t Src(std::span<const std::uint8_t> p) { return base::Uint32(&p[12]); }
inline std::uint32_t Dst(std::span<const std::uint8_t> p) { return base::Uint32(&p[16]); }

inline std::uint32_t PseudoHeaderSum(std::span<const std::uint8_t> p) {
  std::uint8_t pseudo[12];
  std::copy_n(&p[12], 8, pseudo);
  pseudo[8] = 0;
  pseudo[9] = p[9];
  base::PutUint16(pseudo + 10, static_cast<std::uint16_t>(TotalLen(p) - HeaderLen(p)));
  return Sum16(pseudo);
}

inline void SetHeaderChecksum(Bytes& p) {
  base::PutUint16(&p[10], 0);
  base::PutUint16(&p[10], static_cast<std::uint16_t>(~Sum16({p.data(), HeaderLen(p)})));
}

// Sums the transport checksum of a whole (unfragmented) datagram afresh.
inline void SetTransportChecksum(Bytes& p) {
  const std::size_t h = HeaderLen(p);
  const std::span<const std::uint8_t> segment(p.data() + h, TotalLen(p) - h);
  const std::size_t at = h + (p[9] == kTCP ? 16 : p[9] == kUDP ? 6 : 2);
  base::PutUint16(&p[at], 0);
  std::uint16_t sum = static_cast<std::uint16_t>(~Sum16(segment, p[9] == kICMP ? 0 : PseudoHeaderSum(p)));
  if (p[9] == kUDP && sum == 0) sum = 0xFFFF;
  base::PutUint16(&p[at], sum);
}

inline Bytes BuildPacket(const packetShape& s) {
  const std::size_t h = 20 + s.options;
  const std::size_t l4 = s.proto == kTCP ? 20 : 8;
  const std::size_t total = h + l4 + s.payload;
  Bytes p(total + s.padding, 0);
  p[0] = static_cast<std::uint8_t>(0x40 | (h / 4));
  base::PutUint16(&p[2], static_cast<std::uint16_t>(total));
  base::PutUint16(&p[4], s.id);
  p[8] = 64;
  p[9] = s.proto;
  base::PutUint32(&p[12], s.src);
  base::PutUint32(&p[16], s.dst);
  for (std::size_t i = 20; i < h; ++i) p[i] = 1;  // no-operation options
  std::uint8_t* t = &p[h];
  if (s.proto == kICMP) {
    t[0] = 8;  // echo request
    base::PutUint16(t + 4, s.sport);
    base::PutUint16(t + 6, s.dport);
  } else {
    base::PutUint16(t, s.sport);
    base::PutUint16(t + 2, s.dport);
  }
  if (s.proto == kTCP) {
    base::PutUint32(t + 4, 0x01020304u * s.seed);
    t[12] = 0x50;
    t[13] = 0x18;  // PSH, ACK
    base::PutUint16(t + 14, 64240);
  }
  if (s.proto == kUDP) base::PutUint16(t + 4, static_cast<std::uint16_t>(l4 + s.payload));
  std::uint32_t x = s.seed * 2654435761u;
  for (std::size_t i = h + l4; i < total; ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<std::uint8_t>(x >> 16);
  }
  for (std::size_t i = total; i < p.size(); ++i) p[i] = 0xEE;
  if (!(s.proto == kUDP && s.udpNoChecksum)) SetTransportChecksum(p);
  SetHeaderChecksum(p);
  return p;
}

// The same packet with src and dst as given and every checksum summed anew.
inline Bytes Readdressed(Bytes p, std::uint32_t src, std::uint32_t dst) {
  base::PutUint32(&p[12], src);
  base::PutUint32(&p[16], dst);
  const std::size_t at = HeaderLen(p) + 6;
  const bool no_checksum = p[9] == kUDP && base::Uint16(&p[at]) == 0;
  if (!no_checksum) SetTransportChecksum(p);
  SetHeaderChecksum(p);
  return p;
}

inline bool HeaderChecksumOK(std::span<const std::uint8_t> p) { return Sum16({p.data(), HeaderLen(p)}) == 0xFFFF; }

// Whether a whole datagram's transport checksum verifies, as the receiving
// stack checks it; a UDP checksum of 0 means none.
inline bool TransportChecksumOK(std::span<const std::uint8_t> p) {
  const std::size_t h = HeaderLen(p);
  const std::span<const std::uint8_t> segment(p.data() + h, TotalLen(p) - h);
  if (p[9] == kUDP && base::Uint16(&p[h + 6]) == 0) return true;
  return Sum16(segment, p[9] == kICMP ? 0 : PseudoHeaderSum(p)) == 0xFFFF;
}

// The datagram cut into fragments of chunk payload bytes (a multiple of 8).
inline std::vector<Bytes> Fragment(const Bytes& datagram, std::size_t chunk) {
  const std::size_t h = HeaderLen(datagram);
  const std::size_t payload = TotalLen(datagram) - h;
  std::vector<Bytes> out;
  for (std::size_t off = 0; off < payload; off += chunk) {
    const std::size_t n = std::min(chunk, payload - off);
    Bytes f(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(h));
    f.insert(f.end(), datagram.begin() + static_cast<std::ptrdiff_t>(h + off),
             datagram.begin() + static_cast<std::ptrdiff_t>(h + off + n));
    base::PutUint16(&f[2], static_cast<std::uint16_t>(h + n));
    base::PutUint16(&f[6], static_cast<std::uint16_t>((off / 8) | (off + n < payload ? kMoreFragments : 0)));
    SetHeaderChecksum(f);
    out.push_back(std::move(f));
  }
  return out;
}

// Fragments in order back into one datagram under the first one's header.
inline Bytes Reassemble(const std::vector<Bytes>& fragments) {
  const std::size_t h = HeaderLen(fragments[0]);
  Bytes d(fragments[0].begin(), fragments[0].begin() + static_cast<std::ptrdiff_t>(h));
  for (const Bytes& f : fragments) d.insert(d.end(), f.begin() + static_cast<std::ptrdiff_t>(HeaderLen(f)), f.end());
  base::PutUint16(&d[2], static_cast<std::uint16_t>(d.size()));
  base::PutUint16(&d[6], 0);
  SetHeaderChecksum(d);
  return d;
}

}  // namespace tamrel::bridge::testpackets
