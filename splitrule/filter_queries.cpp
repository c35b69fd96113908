#include "splitrule/filter_queries.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/bytes.h"
#include "splitrule/dns_message.h"

namespace tamrel::splitrule {

namespace {

struct dnsDatagram {
  base::Addr src;
  base::Addr dst;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  PacketBytes message;
};

template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(PacketBytes p, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

// The endpoints and DNS message of exactly the datagrams the DNS map learns
// from: PacketDNSPayload has checked that the IP and UDP headers are there.
std::optional<dnsDatagram> DNSDatagram(PacketBytes p) {
  auto message = PacketDNSPayload(p);
  if (!message) return std::nullopt;
  dnsDatagram d;
  d.message = *message;
  std::size_t udp = 0;
  if ((p[0] >> 4) == 4) {
    udp = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    d.src = base::Addr::From4(BytesAt<4>(p, 12));
    d.dst = base::Addr::From4(BytesAt<4>(p, 16));
  } else {
    udp = 40;
    d.src = base::Addr::From16(BytesAt<16>(p, 8));
    d.dst = base::Addr::From16(BytesAt<16>(p, 24));
  }
  d.srcPort = base::Uint16(p.data() + udp);
  d.dstPort = base::Uint16(p.data() + udp + 2);
  return d;
}

}  // namespace

std::size_t recentDNSQueries::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<base::Addr>()(k.client);
  h = h * 31 + std::hash<base::Addr>()(k.server);
  h = h * 31 + (std::size_t(k.clientPort) << 16 | k.id);
  return h * 31 + std::hash<std::string>()(k.qname);
}

void recentDNSQueries::Remember(PacketBytes packet, base::SteadyTime now) {
  auto d = DNSDatagram(packet);
  if (!d || d->dstPort != dnsPort) return;
  auto query = parseDNSQuery(d->message);
  if (!query) return;
  Key key{d->src, d->dst, d->srcPort, base::Uint16(d->message.data()), std::move(query->name)};
  std::lock_guard lock(mu_);
  if (!queries_.contains(key) && queries_.size() >= filterQueryMax) {
    purgeLocked(now);
    if (queries_.size() >= filterQueryMax) {
      queries_.erase(std::min_element(queries_.begin(), queries_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  queries_[std::move(key)] = now + filterQueryTTL;
}

bool recentDNSQueries::TakeAnswer(PacketBytes packet, base::SteadyTime now) {
  auto d = DNSDatagram(packet);
  if (!d || d->srcPort != dnsPort) return false;
  auto answer = parseDNSQueryResponse(d->message);
  if (!answer) return false;
  const Key key{d->dst, d->src, d->dstPort, answer->id, std::move(answer->name)};
  std::lock_guard lock(mu_);
  auto it = queries_.find(key);
  if (it == queries_.end()) return false;
  const bool live = now < it->second;
  queries_.erase(it);
  return live;
}

void recentDNSQueries::purgeLocked(base::SteadyTime now) {
  std::erase_if(queries_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace tamrel::splitrule
