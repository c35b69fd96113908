/*
 * Pairs DNS answers from the tunnel with queries sent towards it, through one mutex-guarded table
 * of expiry times. Remember files a query under its endpoints, message ID and name; TakeAnswer
 * rebuilds that key from the answer and removes the entry. Unanswered entries stay past their
 * expiry until a new query finds the table full.
 */
#include "splitrule/filter_queries.h"

#include <algorithm>

#include "base/bytes.h"
#include "splitrule/dns_message.h"

namespace tamrel::splitrule {

std::size_t recentDNSQueries::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<base::Addr>()(k.client);
  h = h * 31 + std::hash<base::Addr>()(k.server);
  h = h * 31 + (std::size_t(k.clientPort) << 16 | k.id);
  return h * 31 + std::hash<std::string>()(k.qname);
}

void recentDNSQueries::Remember(PacketBytes packet, base::LazyNow& clock) {
  auto d = PacketDNSDatagram(packet);
  if (!d || d->dstPort != dnsPort) return;
  auto query = parseDNSQuery(d->payload);
  if (!query) return;
  Key key{d->src, d->dst, d->srcPort, base::Uint16(d->payload.data()), std::move(query->name)};
  const base::SteadyTime now = clock();
  std::lock_guard lock(mu_);
  // A repeated query only renews its expiry, so it evicts nothing even from a full table.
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
  auto d = PacketDNSDatagram(packet);
  if (!d || d->srcPort != dnsPort) return false;
  auto answer = parseDNSQueryResponse(d->payload);
  if (!answer) return false;
  // Source and destination trade places here, because the answer travels back to the client.
  const Key key{d->dst, d->src, d->dstPort, answer->id, std::move(answer->name)};
  std::lock_guard lock(mu_);
  auto it = queries_.find(key);
  if (it == queries_.end()) return false;
  // An answer exactly 10 seconds after its query is already too late, and still uses up the entry.
  const bool live = now < it->second;
  queries_.erase(it);
  return live;
}

void recentDNSQueries::purgeLocked(base::SteadyTime now) {
  std::erase_if(queries_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace tamrel::splitrule
