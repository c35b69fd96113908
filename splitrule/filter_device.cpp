#include "splitrule/filter_device.h"

#include <algorithm>

#include "splitrule/dns_message.h"
#include "splitrule/packet_read.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kIPv4MinHeader = 20;

// The source of an IPv4 packet; the invalid address, which no guard allows,
// for anything else.
base::Addr IPv4Source(std::span<const std::uint8_t> p) {
  if (p.size() < kIPv4MinHeader || (p[0] >> 4) != 4) return {};
  return base::Addr::From4({p[12], p[13], p[14], p[15]});
}

}  // namespace

filterCore::filterCore(Controller& ctrl, std::shared_ptr<tun::Device> inner, const base::Clock& clock)
    : ctrl_(ctrl), inner_(std::move(inner)), queries_(clock) {}

void filterCore::setDNSResolver(std::shared_ptr<DNSResolver> resolver) {
  std::lock_guard lock(dns_mu_);
  dns_ = std::move(resolver);
}

std::shared_ptr<DNSResolver> filterCore::resolver() const {
  std::lock_guard lock(dns_mu_);
  return dns_;
}

bool filterCore::sourceOK(std::span<const std::uint8_t> p) {
  // With the guard off every source is allowed, the invalid one included.
  return ctrl_.SourceAllowed(IPv4Source(p));
}

bool filterCore::classify(std::span<const std::uint8_t> p) {
  ctrl_.dns().ObservePacket(p);
  queries_.Remember(p);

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
  if (ctrl_.DecideIP(dst) != Action::Direct) return true;

  // A direct destination without its exemption route yet, learned from DNS:
  // carry it through the tunnel under a hold rather than lose the packet.
  if (ctrl_.RouteGateActive() && !ctrl_.RoutesApplied(dst) && ctrl_.dns().hasMapping(dst)) {
    ctrl_.HoldWindowRoute(dst);
    return true;
  }
  return false;
}

void filterCore::observe(std::span<const std::uint8_t> p) {
  if (queries_.TakeAnswer(p)) ctrl_.dns().ObservePacket(p);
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

base::Result<std::vector<tun::Packet>> filterBatchDevice::ReadBatch(std::size_t max_count) {
  auto& reader = dynamic_cast<tun::BatchReader&>(core_->inner());
  for (;;) {
    auto batch = reader.ReadBatch(std::max<std::size_t>(max_count, 1));
    if (!batch) return batch;
    std::erase_if(*batch, [this](const tun::Packet& p) { return !core_->classify(p); });
    if (!batch->empty()) return batch;
  }
}

std::shared_ptr<filterDevice> newFilterDevice(Controller& ctrl, std::shared_ptr<tun::Device> inner,
                                              const base::Clock& clock) {
  const bool batches = dynamic_cast<tun::BatchReader*>(inner.get()) != nullptr;
  auto core = std::make_shared<filterCore>(ctrl, std::move(inner), clock);
  if (batches) return std::make_shared<filterBatchDevice>(std::move(core));
  return std::make_shared<filterDevice>(std::move(core));
}

}  // namespace tamrel::splitrule
