#include "splitrule/filter_device.h"

#include <algorithm>

#include "splitrule/dns_message.h"
#include "splitrule/packet_read.h"
#include "tun/ip_header.h"

namespace tamrel::splitrule {

filterCore::filterCore(Controller& ctrl, std::shared_ptr<tun::Device> inner)
    : ctrl_(ctrl), inner_(std::move(inner)) {}

void filterCore::setDNSResolver(std::shared_ptr<DNSResolver> resolver) {
  {
    std::lock_guard lock(dnsMu_);
    dns_ = std::move(resolver);
  }
  ctrl_.decisions().advance();
}

std::shared_ptr<DNSResolver> filterCore::resolver() const {
  std::lock_guard lock(dnsMu_);
  return dns_;
}

bool filterCore::sourceOK(std::span<const std::uint8_t> p) {
  // The source sits at a fixed offset, so the header length is not looked
  // at. Anything but IPv4 is allowed exactly while the guard is off.
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kIgnored);
  const base::Addr source = ip && ip->Version() == 4 ? ip->Source() : base::Addr();
  if (auto known = cache_.sourceAllowed(source)) return *known;
  const bool allowed = source.IsValid() ? ctrl_.SourceAllowed(source) : !ctrl_.LocalSourceGuardActive();
  cache_.rememberSource(source, allowed);
  return allowed;
}

bool filterCore::classify(std::span<const std::uint8_t> p) {
  // The system's own packets teach the DNS map nothing: a forged answer from
  // a local program, or from a host whose traffic this machine forwards,
  // would otherwise pull any address out of the tunnel.
  base::LazyNow now(ctrl_.clock());
  if (!passes(p, now)) return false;
  // Only a query that went up can have an answer that teaches the map.
  queries_.Remember(p, now);
  return true;
}

Action filterCore::decide(filterCache::destination& slot, base::LazyNow& now) {
  if (slot.decision) {
    const standingDecision& kept = *slot.decision;
    // An unmapped address decided outside an overflow window stands until
    // the generation moves, whatever the time.
    if (!kept.mapped && kept.until == base::SteadyTime::max()) return kept.action;
    const base::SteadyTime t = now();
    if (t < kept.until) {
      if (kept.mapped) ctrl_.touchDecided(slot.addr, t);
      return kept.action;
    }
  }
  slot.decision = ctrl_.decideIPStanding(slot.addr, now());
  return slot.decision->action;
}

bool filterCore::passes(std::span<const std::uint8_t> p, base::LazyNow& now) {
  // DNS queries go up whatever their source: the steering device above
  // decides where they go.
  if (auto udp = packetUDPv4(p); udp && udp->dstPort == dnsPort && parseDNSQuery(udp->payload)) return true;
  // Read before any answer is taken, so that a change made while one is
  // being taken makes the next packet take it again.
  const std::uint64_t generation = ctrl_.decisions().current();
  if (cache_.generation() != generation) cache_.Restart(generation, resolver());
  if (!sourceOK(p)) return false;

  const base::Addr dst = PacketDstIP(p);
  filterCache::destination* slot = dst.IsValid() ? &cache_.slotFor(dst) : nullptr;
  if (slot && slot->tunnelDNSTarget) return true;
  if (cache_.tunnelDNSOnly()) {
    if (auto l4 = packetL4Dport(p); l4 && l4->port == dnsPort) return true;
  }
  if (!slot) return true;
  if (decide(*slot, now) != Action::Direct) return true;
  // The user's own tunnel route wins over a direct rule: no exemption route
  // is made inside it, so the system sent the packet here on purpose.
  if (ctrl_.InTunnelPrefix(dst)) return true;

  // A direct destination without its exemption route yet, learned from DNS:
  // carry it through the tunnel under a hold rather than lose the packet.
  if (ctrl_.RouteGateActive() && !ctrl_.RoutesApplied(dst) && ctrl_.dns().hasMapping(dst)) {
    ctrl_.HoldWindowRoute(dst);
    return true;
  }
  return false;
}

void filterCore::observe(std::span<const std::uint8_t> p) {
  // The clock is read only for DNS traffic, not for every packet.
  if (!PacketDNSPayload(p)) return;
  const base::SteadyTime now = ctrl_.Now();
  if (queries_.TakeAnswer(p, now)) ctrl_.dns().ObservePacket(p, now);
}

base::Result<std::size_t> filterDevice::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    auto n = core_->inner().Read(buffer);
    if (!n || *n == 0) return n;
    if (core_->classify(buffer.first(*n))) return n;
  }
}

base::Result<std::size_t> filterDevice::Write(std::span<const std::uint8_t> packet) {
  core_->observe(packet);
  return core_->inner().Write(packet);
}

std::string filterDevice::Name() const { return core_->inner().Name(); }

base::Error filterDevice::Close() { return core_->inner().Close(); }

std::int64_t filterDevice::LastTick() const {
  auto* ticker = dynamic_cast<const tun::StallTicker*>(&core_->inner());
  return ticker ? ticker->LastTick() : 0;
}

void filterDevice::setDNSResolver(std::shared_ptr<DNSResolver> resolver) {
  core_->setDNSResolver(std::move(resolver));
}

base::Error filterBatchDevice::ReadBatch(tun::PacketBatch& batch, std::size_t max_count) {
  auto& reader = dynamic_cast<tun::BatchReader&>(core_->inner());
  for (;;) {
    base::Error err = reader.ReadBatch(batch, std::max<std::size_t>(max_count, 1));
    batch.KeepIf([this](std::span<const std::uint8_t> p) { return core_->classify(p); });
    if (!batch.Empty() || err) return err;
  }
}

std::shared_ptr<filterDevice> newFilterDevice(Controller& ctrl, std::shared_ptr<tun::Device> inner) {
  const bool batches = dynamic_cast<tun::BatchReader*>(inner.get()) != nullptr;
  auto core = std::make_shared<filterCore>(ctrl, std::move(inner));
  if (batches) return std::make_shared<filterBatchDevice>(std::move(core));
  return std::make_shared<filterDevice>(std::move(core));
}

}  // namespace tamrel::splitrule
