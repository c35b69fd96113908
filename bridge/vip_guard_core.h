// The virtual-IP guard's decisions. The tunnel server takes from a session
// only packets from its virtual IP, while the host may still send from
// another address of the virtual IP's /24 on connections bound before: such
// packets leave under the virtual IP, and replies on their flows come back
// to the address that sent them. Nothing is ever dropped or delayed; a
// packet the guard cannot read passes as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/clock.h"
#include "bridge/guard_packet.h"
#include "bridge/vip_guard_tables.h"
#include "tun/device.h"

namespace tamrel::bridge {

class vipGuardCore {
 public:
  // guard: the virtual IP as a number, the first byte highest.
  vipGuardCore(std::shared_ptr<tun::Device> inner, std::uint32_t guard, const base::Clock& clock);

  // The outbound check (host towards tunnel), made in place.
  void uplink(std::span<std::uint8_t> packet, base::LazyNow& now);
  // The rewrite a packet from the host needs, if any; the tables learn from
  // it as though it was sent.
  std::optional<addressRewrite> uplinkRewrite(std::span<const std::uint8_t> packet, base::LazyNow& now);
  // The rewrite a packet from the tunnel needs, if any.
  std::optional<addressRewrite> downlinkRewrite(std::span<const std::uint8_t> packet, base::LazyNow& now);

  // Whether source is another address of the virtual IP's /24 that a host
  // could send from.
  bool samePool(std::uint32_t source) const;

  tun::Device& inner() const { return *inner_; }
  const base::Clock& clock() const { return clock_; }
  const vipGuardTables& tables() const { return tables_; }

 private:
  const std::shared_ptr<tun::Device> inner_;
  const std::uint32_t guard_;
  const std::uint32_t sub_;  // the /24 of guard_
  const base::Clock& clock_;
  vipGuardTables tables_;
};

}  // namespace tamrel::bridge
