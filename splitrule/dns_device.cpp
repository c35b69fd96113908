#include "splitrule/dns_device.h"

#include <algorithm>

#include "base/bytes.h"
#include "splitrule/dns_device_servfail.h"
#include "splitrule/dns_message.h"
#include "splitrule/filter_device.h"
#include "splitrule/packet_read.h"
#include "splitrule/packet_write.h"

namespace tamrel::splitrule {

namespace {

std::shared_ptr<DNSResolver> ResolverOrDefault(std::shared_ptr<DNSResolver> resolver) {
  if (resolver) return resolver;
  // The process's resolver is never destroyed: share it without owning it.
  return std::shared_ptr<DNSResolver>(std::shared_ptr<void>(), &DefaultDNSResolver());
}

std::optional<base::Addr> FirstAddress(const std::vector<std::string>& servers) {
  if (servers.empty()) return std::nullopt;
  auto addr = base::ParseAddr(servers.front());
  if (!addr) return std::nullopt;
  return *addr;
}

}  // namespace

std::size_t dnsKeyHash::operator()(const dnsKey& k) const noexcept {
  std::size_t h = std::hash<base::Addr>()(k.srcIP);
  h = h * 31 + (std::size_t(k.srcPort) << 16 | k.id);
  return h * 31 + std::hash<std::string>()(k.qname);
}

bool deliverDNSAnswer(tun::Device& inner, const base::Addr& system, const base::Addr& server,
                      std::uint16_t systemPort, std::span<const std::uint8_t> message) {
  auto packet = buildIPv4UDPReply(server, system, dnsPort, systemPort, message);
  if (!packet) return false;
  base::IgnoreError(inner.Write(*packet), "the system's resolver asks again when an answer is lost");
  return true;
}

void deliverDNSServfail(tun::Device& inner, const base::Addr& system, const base::Addr& server,
                        std::uint16_t systemPort, std::span<const std::uint8_t> query) {
  if (auto fail = dnsFailResponse(query)) deliverDNSAnswer(inner, system, server, systemPort, *fail);
}

dnsCore::dnsCore(std::shared_ptr<tun::Device> inner, std::shared_ptr<DNSResolver> resolver,
                 const base::Clock& clock)
    : r_(ResolverOrDefault(std::move(resolver))), inner_(std::move(inner)), now_(clock) {
  if (auto* user = dynamic_cast<dnsResolverUser*>(inner_.get())) user->setDNSResolver(r_);
}

std::shared_ptr<dnsCore> newDNSCore(std::shared_ptr<tun::Device> inner, std::shared_ptr<DNSResolver> resolver,
                                    const base::Clock& clock) {
  return std::make_shared<dnsCore>(std::move(inner), std::move(resolver), clock);
}

std::optional<base::Addr> dnsCore::firstFallback() {
  std::lock_guard lock(mu_);
  return FirstAddress(r_->Policy().Fallback);
}

std::optional<base::Addr> dnsCore::firstNameserver() {
  std::lock_guard lock(mu_);
  return FirstAddress(r_->Policy().Nameservers);
}

void dnsCore::purgeLocked(base::SteadyTime now) {
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.expires < now; });
}

void dnsCore::startDirectExchange(const base::Addr& system, const base::Addr& server, std::uint16_t systemPort,
                                  std::span<const std::uint8_t> query) {
  auto task = [r = r_, inner = inner_, system, server, systemPort,
               query = std::vector<std::uint8_t>(query.begin(), query.end())] {
    auto answer = r->ExchangeDirect(query);
    if (answer) {
      // The map learns the addresses and their exemption routes go in
      // before the system can send anything to them.
      r->ctrl().dns().ObserveDNSMessage(*answer);
      base::IgnoreError(r->ctrl().SyncExemptRoutes(), "the answer goes out with or without its routes");
      if (deliverDNSAnswer(*inner, system, server, systemPort, *answer)) return;
    }
    // The system always gets an answer, SERVFAIL when there is no real one
    // it can be given.
    deliverDNSServfail(*inner, system, server, systemPort, query);
  };
  if (!inflight_.TryStart(std::move(task))) deliverDNSServfail(*inner_, system, server, systemPort, query);
}

bool dnsCore::handleInbound(std::span<std::uint8_t> packet) {
  auto udp = packetUDPv4(packet);
  if (!udp || udp->dstPort != dnsPort) return true;
  auto query = parseDNSQuery(udp->payload);
  if (!query) return true;
  // The direct upstream's own queries leave as they are.
  if (Upstream* upstream = r_->upstream()) {
    const std::uint16_t own = upstream->LocalPort();
    if (own != 0 && own == udp->srcPort) return true;
  }

  const bool domestic = r_->GroupFor(query->name).group == DNSGroupDomestic;
  const bool tunnelOnly = r_->TunnelDNSOnly();
  if (domestic && !tunnelOnly) {
    startDirectExchange(udp->src, udp->dst, udp->srcPort, udp->payload);
    return false;
  }

  const std::optional<base::Addr> target = domestic ? firstNameserver() : firstFallback();
  if (tunnelOnly && !target) {
    deliverDNSServfail(*inner_, udp->src, udp->dst, udp->srcPort, udp->payload);
    return false;
  }
  if (!target || *target == udp->dst) return true;

  const dnsKey key{udp->src, udp->srcPort, base::Uint16(udp->payload.data()), query->name};
  const base::SteadyTime now = now_.Now();
  {
    std::unique_lock lock(mu_);
    purgeLocked(now);
    if (!pending_.contains(key) && pending_.size() >= dnsFallbackPendingMax) {
      lock.unlock();
      deliverDNSServfail(*inner_, udp->src, udp->dst, udp->srcPort, udp->payload);
      return false;
    }
    pending_[key] = dnsPending{udp->dst, *target, now + dnsFallbackPendingTTL};
  }
  // The packet is rewritten where it lies; a failed rewrite leaves it as it
  // was, and it then goes to the server the system asked.
  if (!rewriteIPv4UDPDst(packet, *target)) {
    std::lock_guard lock(mu_);
    pending_.erase(key);
  }
  return true;
}

steeredAnswer dnsCore::handleOutbound(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return {};
  }
  auto udp = packetUDPv4(packet);
  if (!udp) return {};
  auto answer = parseDNSQueryResponse(udp->payload);
  if (!answer) return {};

  const dnsKey key{udp->dst, udp->dstPort, answer->id, std::move(answer->name)};
  const base::SteadyTime now = now_.Now();
  std::lock_guard lock(mu_);
  purgeLocked(now);
  auto it = pending_.find(key);
  if (it == pending_.end()) return {};
  if (it->second.chosen != udp->src) {
    // Under tunnel-only DNS the query reached no one but the chosen
    // resolver, so any other source is forged; the query keeps waiting for
    // its real answer.
    if (r_->TunnelDNSOnly()) return {.kind = steeredAnswer::dropped, .packet = {}};
    return {};
  }
  tun::Packet copy(packet.begin(), packet.end());
  if (!rewriteIPv4UDPSrc(copy, it->second.origDst)) return {};
  pending_.erase(it);
  return {.kind = steeredAnswer::rewritten, .packet = std::move(copy)};
}

base::Result<std::size_t> DNSDevice::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    auto n = core_->inner().Read(buffer);
    if (!n || *n == 0) return n;
    if (core_->handleInbound(buffer.first(*n))) return n;
  }
}

base::Error DNSDevice::ReadBatch(tun::PacketBatch& batch, std::size_t max_count) {
  auto* reader = dynamic_cast<tun::BatchReader*>(&core_->inner());
  if (reader == nullptr) {
    batch.Clear();
    auto n = Read(batch.Reserve(dnsBatchReadBuffer));
    if (!n) return n.error();
    if (*n > 0) batch.Commit(*n);
    return {};
  }
  for (;;) {
    base::Error err = reader->ReadBatch(batch, std::max<std::size_t>(max_count, 1));
    // Steering rewrites the packets it re-addresses where they lie.
    batch.KeepIf([this](std::span<std::uint8_t> packet) { return core_->handleInbound(packet); });
    if (!batch.Empty() || err) return err;
  }
}

base::Result<std::size_t> DNSDevice::Write(std::span<const std::uint8_t> packet) {
  steeredAnswer steered = core_->handleOutbound(packet);
  switch (steered.kind) {
    case steeredAnswer::rewritten:
      return core_->inner().Write(steered.packet);
    case steeredAnswer::dropped:
      return packet.size();
    case steeredAnswer::unchanged:
      break;
  }
  return core_->inner().Write(packet);
}

std::string DNSDevice::Name() const { return core_->inner().Name(); }

base::Error DNSDevice::Close() { return core_->inner().Close(); }

std::int64_t DNSDevice::LastTick() const {
  auto* ticker = dynamic_cast<const tun::StallTicker*>(&core_->inner());
  return ticker ? ticker->LastTick() : 0;
}

}  // namespace tamrel::splitrule
