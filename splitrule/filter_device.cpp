#include "splitrule/filter_device.h"

#include <algorithm>

#include "splitrule/dns_message.h"
#include "splitrule/packet_read.h"
#include "tun/ip_header.h"

namespace tamrel::splitrule {

filterCore::filterCore(Controller& ctrl, std::shared_ptr<tun::Device> inner)
    : ctrl_(ctrl), inner_(std::move(inner)) {}

void filterCore::setDNSResolver(std::shared_ptr<DNSResolver> resolver) {
  std::lock_guard lock(dnsMu_);
  dns_ = std::move(resolver);
}

std::shared_ptr<DNSResolver> filterCore::resolver() const {
  std::lock_guard lock(dnsMu_);
  return dns_;
}

bool filterCore::sourceOK(std::span<const std::uint8_t> p) {
  // SourceAllowed is true for every source while the guard is off. The
  // source sits at a fixed offset, so the header length is not looked at.
  auto ip = tun::ReadIPHeader(p, tun::IHLCheck::kIgnored);
  if (ip && ip->Version() == 4) return ctrl_.SourceAllowed(ip->Source());
  return !ctrl_.LocalSourceGuardActive();
}

bool filterCore::classify(std::span<const std::uint8_t> p) {
  // The system's own packets teach the DNS map nothing: a forged answer from
  // a local program, or from a host whose traffic this machine forwards,
  // would otherwise pull any address out of the tunnel.
  const base::SteadyTime now = ctrl_.Now();
  if (!passes(p, now)) return false;
  // Only a query that went up can have an answer that teaches the map.
  queries_.Remember(p, now);
  return true;
}

bool filterCore::passes(std::span<const std::uint8_t> p, base::SteadyTime now) {
  // DNS queries go up whatever their source: the steering device above
  // decides where they go.
  if (auto udp = packetUDPv4(p); udp && udp->dstPort == dnsPort && parseDNSQuery(udp->payload)) return true;
  if (!sourceOK(p)) return false;

  const base::Addr dst = PacketDstIP(p);
  if (auto dns = resolver()) {
    if (dns->tunnelDNSTarget(dst)) return true;
    if (dns->TunnelDNSOnly()) {
      if (auto l4 = packetL4Dport(p); l4 && l4->port == dnsPort) return true;
    }
  }
  if (!dst.IsValid()) return true;
  if (ctrl_.DecideIP(dst, now) != Action::Direct) return true;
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
