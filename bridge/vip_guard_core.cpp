/*
 * Decides which packets need an address changed and to what, leaving the byte edits to
 * rewriteIPv4Addr. An outbound TCP or UDP packet from a pool address records its flow and original
 * source in the tables; an inbound packet to the virtual IP is matched against that record. Later
 * fragments carry no ports, so they depend on what their first fragment stored and pass unchanged
 * if it was not seen before them.
 */
#include "bridge/vip_guard_core.h"

#include "tun/ip_header.h"

namespace tamrel::bridge {

namespace {

constexpr std::uint32_t kPoolMask = 0xFFFFFF00;

// Both directions must build the same key, so the inbound one swaps the ports. Host port 41000 to
// remote port 443 gives cport 41000 and rport 443, and so does the reply. The host's own address
// is not in the key: two pool addresses using the same ports to one remote share an entry, and the
// latest sender gets the replies.
flowKey outboundFlow(const guardPacket& p) {
  return {.proto = p.proto, .cport = p.sport, .rport = p.dport, .rip = p.dst};
}
flowKey inboundFlow(const guardPacket& p) {
  return {.proto = p.proto, .cport = p.dport, .rport = p.sport, .rip = p.src};
}

}  // namespace

vipGuardCore::vipGuardCore(std::shared_ptr<tun::Device> inner, std::uint32_t guard, const base::Clock& clock)
    : inner_(std::move(inner)), guard_(guard), sub_(guard & kPoolMask), clock_(clock) {}

bool vipGuardCore::samePool(std::uint32_t source) const {
  const std::uint32_t last = source & 0xFF;
  const bool multicast = (source >> 28) == 0xE;
  const bool loopback = (source >> 24) == 127;
  return (source & kPoolMask) == sub_ && source != guard_ && last != 0 && last != 0xFF && !multicast && !loopback &&
         source != 0;
}

void vipGuardCore::uplink(std::span<std::uint8_t> packet, base::LazyNow& now) {
  if (auto rewrite = uplinkRewrite(packet, now)) rewriteIPv4Addr(packet, *rewrite);
}

std::optional<addressRewrite> vipGuardCore::uplinkRewrite(std::span<const std::uint8_t> packet, base::LazyNow& now) {
  auto p = parseGuardIPv4(packet);
  if (!p) return std::nullopt;
  const bool transport = isTCPOrUDP(p->proto);
  if (p->src == guard_) {
    // The host now sends this flow from the virtual IP itself.
    if (p->firstFrag && transport && tables_.hasFlows() && tables_.mayHoldFlow(outboundFlow(*p))) {
      // Kept, the entry would go on sending replies to the earlier pool address.
      tables_.forgetFlow(outboundFlow(*p));
    }
    return std::nullopt;
  }
  if (!samePool(p->src)) return std::nullopt;
  addressRewrite rewrite{.offset = tun::ipv4SourceOffset, .to = guard_};
  if (!p->firstFrag) {
    auto new_src = tables_.lookupUpFragment({.proto = p->proto, .id = p->ipID, .src = p->src, .dst = p->dst}, now());
    if (!new_src) return std::nullopt;
    rewrite.to = *new_src;
    return rewrite;
  }
  // A first fragment cut short of its TCP or UDP checksum would leave with
  // a new source under a checksum for the old one, which no fragment after
  // it can mend: it goes as it is.
  if (transport && p->l4Checksum == 0) return std::nullopt;
  if (p->moreFrag) {
    tables_.storeUpFragment({.proto = p->proto, .id = p->ipID, .src = p->src, .dst = p->dst}, guard_, now());
  }
  // Other protocols, such as ICMP, still leave under the virtual IP but record no flow, so their
  // replies are not mapped back.
  if (transport) {
    rewrite.l4Checksum = p->l4Checksum;
    rewrite.udp = p->proto == tun::ipProtoUDP;
    tables_.rememberFlow(outboundFlow(*p), p->src, now());
  }
  return rewrite;
}

std::optional<addressRewrite> vipGuardCore::downlinkRewrite(std::span<const std::uint8_t> packet, base::LazyNow& now) {
  // Erasing a flow also erases its reply fragments, so without flows there is nothing for a later
  // fragment to find either.
  if (!tables_.hasFlows()) return std::nullopt;
  auto p = parseGuardIPv4(packet);
  if (!p || p->dst != guard_ || !isTCPOrUDP(p->proto)) return std::nullopt;
  addressRewrite rewrite{.offset = tun::ipv4DestinationOffset};
  if (!p->firstFrag) {
    auto old_src = tables_.lookupFragment({.proto = p->proto, .rid = p->ipID, .rip = p->src}, now());
    if (!old_src) return std::nullopt;
    rewrite.to = *old_src;
    return rewrite;
  }
  if (p->l4Checksum == 0) return std::nullopt;
  // A false answer is final; a true one may come from another flow in the same slot, and the
  // locked lookup settles it.
  if (!tables_.mayHoldFlow(inboundFlow(*p))) return std::nullopt;
  auto old_src = tables_.lookupFlow(inboundFlow(*p), now(), p->moreFrag ? std::optional(p->ipID) : std::nullopt);
  if (!old_src) return std::nullopt;
  rewrite.to = *old_src;
  rewrite.l4Checksum = p->l4Checksum;
  rewrite.udp = p->proto == tun::ipProtoUDP;
  return rewrite;
}

}  // namespace tamrel::bridge
