// Hand-built DNS messages and packets for the DNS tests, written the way a
// server writes them, and the captured dig fixtures.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/netip.h"

namespace tamrel::splitrule::testwire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kFlagsQuery = 0x0120;     // RD, AD, as dig sends
inline constexpr std::uint16_t kFlagsResponse = 0x8180;  // QR, RD, RA, NOERROR

class Msg {
 public:
  Msg& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Msg& u16(std::uint16_t v) {
    b_.push_back(static_cast<std::uint8_t>(v >> 8));
    b_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Msg& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
  Msg& raw(std::initializer_list<std::uint8_t> bytes) {
    b_.insert(b_.end(), bytes);
    return *this;
  }
  Msg& raw(const Bytes& bytes) {
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Msg& header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0,
              std::uint16_t ar = 0) {
    return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // "www.example.com" as labels and a closing zero byte.
  Msg& name(std::string_view text) {
    while (!text.empty()) {
      auto dot = text.find('.');
      auto label = text.substr(0, dot);
      u8(static_cast<std::uint8_t>(label.size()));
      b_.insert(b_.end(), label.begin(), label.end());
      text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return u8(0);
  }
  Msg& ptr(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
  Msg& question(std::string_view qname, std::uint16_t type = 1, std::uint16_t cls = 1) {
    return name(qname).u16(type).u16(cls);
  }
  // The fixed part of a record after its owner, then the data.
  Msg& rr(std::uint16_t type, std::uint16_t cls, std::uint32_t ttl, const Bytes& data) {
    u16(type).u16(cls).u32(ttl).u16(static_cast<std::uint16_t>(data.size()));
    return raw(data);
  }
  Msg& a(std::string_view owner, std::uint32_t ttl, std::initializer_list<std::uint8_t> ip) {
    return name(owner).rr(1, 1, ttl, Bytes(ip));
  }
  Msg& cname(std::string_view owner, std::uint32_t ttl, std::string_view target) {
    return name(owner).rr(5, 1, ttl, Msg().name(target).bytes());
  }
  // An OPT pseudo-record with the extended RCODE byte given.
  Msg& opt(std::uint8_t ext_rcode = 0) { return u8(0).rr(41, 1232, std::uint32_t(ext_rcode) << 24, {}); }

  std::size_t size() const { return b_.size(); }
  const Bytes& bytes() const { return b_; }
  operator Bytes() const { return b_; }
  operator std::span<const std::uint8_t>() const { return b_; }

 private:
  Bytes b_;
};

// A response to one A question for qname carrying the answer records the
// caller adds next.
inline Msg Response(std::string_view qname, std::uint16_t an, std::uint16_t ar = 0, std::uint16_t type = 1) {
  Msg m;
  m.header(0x1234, kFlagsResponse, 1, an, 0, ar).question(qname, type);
  return m;
}

inline Msg Query(std::uint16_t id, std::string_view qname, std::uint16_t type = 1, std::uint16_t cls = 1) {
  Msg m;
  m.header(id, kFlagsQuery, 1, 0).question(qname, type, cls);
  return m;
}

// A fixture of tests/fixtures: one line of hex captured from dig.
inline Bytes Fixture(std::string_view file) {
  std::ifstream in(std::string(TAMREL_SOURCE_DIR) + "/splitrule/tests/fixtures/" + std::string(file));
  std::stringstream text;
  text << in.rdbuf();
  std::string hex = text.str();
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  auto bytes = base::HexDecode(hex);
  return bytes ? *bytes : Bytes{};
}

inline base::Addr IP(std::string_view text) { return *base::ParseAddr(text); }

}  // namespace tamrel::splitrule::testwire
