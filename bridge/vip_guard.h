// The virtual-IP guard device: the outermost layer of a session's data
// plane, between the device stack and the packet pump, so that packets the
// host sends from another address of the virtual IP's /24 are carried under
// the virtual IP and their replies find the address that sent them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"
#include "bridge/vip_guard_core.h"
#include "tun/device.h"

namespace tamrel::bridge {

// Offers BatchReader and StallTicker exactly when its inner device does.
class guardDevice : public tun::Device {
 public:
  guardDevice(std::shared_ptr<tun::Device> inner, std::uint32_t guard, const base::Clock& clock);

  // The outbound check runs on the packet read, in the caller's buffer.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // A packet the inbound check rewrites goes to the inner device as a copy
  // of this thread's; the caller's bytes are never changed.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override;
  base::Error Close() override;


 protected:
  vipGuardCore core_;
};

// The guard around inner for the session's virtual IP; inner itself when
// the virtual IP is not IPv4.
std::shared_ptr<tun::Device> wrapVIPGuard(std::shared_ptr<tun::Device> inner, const base::Addr& virtual_ip,
                                          const base::Clock& clock = base::RealClock());

}  // namespace tamrel::bridge
