#include "splitrule/dns_message.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/bytes.h"
#include "splitrule/dns_name.h"
#include "splitrule/packet_read.h"
#include "tun/ip_header.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kMaxMessageLen = 65535;
constexpr std::size_t kRecordFixedLen = 10;  // type, class, TTL, RDLENGTH
constexpr std::uint16_t kFlagQR = 0x8000;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kTCAndRcodeMask = 0x020F;
constexpr std::uint32_t kTTLTopBit = 0x80000000;
constexpr std::uint32_t kNoTTLBound = 0xFFFFFFFF;

std::uint16_t Flags(DNSBytes m) { return base::Uint16(m.data() + 2); }
std::uint16_t QDCount(DNSBytes m) { return base::Uint16(m.data() + 4); }

// The first question's name and the offset after its type and class.
struct FirstQuestion {
  std::string name;
  std::size_t end;
};

std::optional<FirstQuestion> ReadFirstQuestion(DNSBytes m) {
  auto name = dnsReadName(m, dnsHeaderLen);
  if (!name || name->name.empty() || m.size() - name->next < dnsQuestionFixedLen) return std::nullopt;
  return FirstQuestion{std::move(name->name), name->next + dnsQuestionFixedLen};
}

std::uint64_t RRSetKey(int owner, std::uint16_t typ) { return (static_cast<std::uint64_t>(owner) << 16) | typ; }

struct OwnedAnswer {
  int owner;  // in the message's name table
  std::uint16_t typ;
  dnsAnswer answer;
};

struct Alias {
  int target;
  std::uint32_t ttl;
};

bool FromOrToDNSPort(const tun::UDPView& udp) { return udp.srcPort == dnsPort || udp.dstPort == dnsPort; }

}  // namespace

std::optional<dnsResponse> parseDNSMessage(DNSBytes m) {
  if (m.size() < dnsHeaderLen || m.size() > kMaxMessageLen) return std::nullopt;
  const std::uint16_t flags = Flags(m);
  if ((flags & kFlagQR) == 0 || (flags & kOpcodeMask) != 0 || (flags & kTCAndRcodeMask) != 0) return std::nullopt;
  if (QDCount(m) != 1) return std::nullopt;
  dnsNameTable names;
  auto question = names.Read(m, dnsHeaderLen);
  if (!question || names.Name(question->id).empty() || m.size() - question->next < dnsQuestionFixedLen) {
    return std::nullopt;
  }
  if (base::Uint16(m.data() + question->next + 2) != dnsClassIN) return std::nullopt;

  const std::size_t answer_count = base::Uint16(m.data() + 6);
  const std::size_t record_count = answer_count + base::Uint16(m.data() + 8) + base::Uint16(m.data() + 10);
  // Per record set (owner, type; the class is always IN), its smallest TTL.
  std::unordered_map<std::uint64_t, std::uint32_t> min_ttl;
  std::unordered_map<int, Alias> aliases;  // by owner
  std::vector<OwnedAnswer> owned;

  std::size_t off = question->next + dnsQuestionFixedLen;
  for (std::size_t i = 0; i < record_count; ++i) {
    auto owner = names.Read(m, off);
    if (!owner || m.size() - owner->next < kRecordFixedLen) return std::nullopt;
    const std::uint8_t* fixed = m.data() + owner->next;
    const std::uint16_t typ = base::Uint16(fixed);
    const std::uint16_t cls = base::Uint16(fixed + 2);
    std::uint32_t ttl = base::Uint32(fixed + 4);
    const std::size_t rdlen = base::Uint16(fixed + 8);
    const std::size_t rdata = owner->next + kRecordFixedLen;
    if (rdlen > m.size() - rdata) return std::nullopt;
    if (typ == dnsTypeOPT) {
      // The first TTL byte of OPT is the upper part of the extended RCODE.
      if (fixed[4] != 0) return std::nullopt;
    } else if (ttl & kTTLTopBit) {
      ttl = 0;
    }
    off = rdata + rdlen;
    if (i >= answer_count || cls != dnsClassIN) continue;

    auto [slot, fresh] = min_ttl.try_emplace(RRSetKey(owner->id, typ), ttl);
    if (!fresh) slot->second = std::min(slot->second, ttl);
    ttl = slot->second;
    switch (typ) {
      case dnsTypeA: {
        if (rdlen != 4) return std::nullopt;
        std::array<std::uint8_t, 4> ip;
        std::copy_n(m.data() + rdata, 4, ip.begin());
        owned.push_back({owner->id, typ, {base::Addr::From4(ip), ttl}});
        break;
      }
      case dnsTypeAAAA: {
        if (rdlen != 16) return std::nullopt;
        std::array<std::uint8_t, 16> ip;
        std::copy_n(m.data() + rdata, 16, ip.begin());
        owned.push_back({owner->id, typ, {base::Addr::From16(ip), ttl}});
        break;
      }
      case dnsTypeCNAME: {
        auto target = names.Read(m, rdata);
        if (!target || names.Name(target->id).empty() || target->next != off) return std::nullopt;
        auto [it, added] = aliases.try_emplace(owner->id, Alias{target->id, ttl});
        if (!added) {
          if (it->second.target != target->id) return std::nullopt;
          it->second.ttl = std::min(it->second.ttl, ttl);
        }
        break;
      }
      default:
        break;
    }
  }
  if (off != m.size()) return std::nullopt;

  int name = question->id;
  std::uint32_t chain_ttl = kNoTTLBound;
  std::vector<bool> visited(names.size());
  for (auto it = aliases.find(name); it != aliases.end(); it = aliases.find(name)) {
    if (visited[static_cast<std::size_t>(name)]) return std::nullopt;
    visited[static_cast<std::size_t>(name)] = true;
    chain_ttl = std::min(chain_ttl, it->second.ttl);
    name = it->second.target;
  }

  dnsResponse out{names.Name(question->id), {}};
  for (const auto& a : owned) {
    if (a.owner != name) continue;
    out.answers.push_back({a.answer.ip, std::min(chain_ttl, min_ttl.at(RRSetKey(a.owner, a.typ)))});
  }
  return out;
}

std::optional<dnsQuery> parseDNSQuery(DNSBytes m) {
  if (m.size() < dnsHeaderLen) return std::nullopt;
  const std::uint16_t flags = Flags(m);
  if ((flags & kFlagQR) != 0 || (flags & kOpcodeMask) != 0 || QDCount(m) == 0) return std::nullopt;
  auto q = ReadFirstQuestion(m);
  if (!q) return std::nullopt;
  const std::uint16_t qtype = base::Uint16(m.data() + q->end - dnsQuestionFixedLen);
  return dnsQuery{std::move(q->name), qtype, q->end};
}

std::optional<dnsQueryResponse> parseDNSQueryResponse(DNSBytes m) {
  if (m.size() < dnsHeaderLen) return std::nullopt;
  if ((Flags(m) & kFlagQR) == 0 || QDCount(m) == 0) return std::nullopt;
  auto q = ReadFirstQuestion(m);
  if (!q) return std::nullopt;
  return dnsQueryResponse{std::move(q->name), base::Uint16(m.data()), q->end};
}

std::optional<DNSBytes> PacketDNSPayload(DNSBytes p) {
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  if (!ip) return std::nullopt;
  auto udp = tun::ReadUDP(*ip, tun::UDPBound::kPacketEnd);
  if (!udp || !FromOrToDNSPort(*udp)) return std::nullopt;
  return udp->payload;
}

std::optional<udpDatagram> PacketDNSDatagram(DNSBytes p) {
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kMinimum);
  if (!ip) return std::nullopt;
  auto udp = tun::ReadUDP(*ip, tun::UDPBound::kPacketEnd);
  if (!udp || !FromOrToDNSPort(*udp)) return std::nullopt;
  return udpDatagramOf(*ip, *udp);
}

}  // namespace tamrel::splitrule
