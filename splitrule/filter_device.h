// The split filter device: the innermost layer split tunnelling adds to the
// data plane. Every packet the system sends is classified and either passed
// up towards the DNS steering device and the tunnel or dropped (direct
// traffic belongs on the exemption routes, not in the tunnel); packets from
// the tunnel go to the system unchanged, their DNS answers shown to the DNS
// map on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "splitrule/controller.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/filter_cache.h"
#include "splitrule/filter_queries.h"
#include "base/clock.h"
#include "tun/device.h"

namespace tamrel::splitrule {

// A device below the DNS steering device that consults the same resolver.
class dnsResolverUser {
 public:
  virtual ~dnsResolverUser() = default;
  virtual void setDNSResolver(std::shared_ptr<DNSResolver> resolver) = 0;
};

// Times come from the controller's clock, read at most once per packet.
class filterCore {
 public:
  filterCore(Controller& ctrl, std::shared_ptr<tun::Device> inner);

  // Whether a packet from the system goes up towards the tunnel. Called by
  // one reading task at a time: the answers it keeps between packets are
  // that task's.
  bool classify(std::span<const std::uint8_t> packet);
  // Shows a packet from the tunnel to the DNS map when it answers a query
  // the system sent.
  void observe(std::span<const std::uint8_t> packet);

  void setDNSResolver(std::shared_ptr<DNSResolver> resolver);
  std::shared_ptr<DNSResolver> resolver() const;

  tun::Device& inner() const { return *inner_; }

 private:
  bool passes(std::span<const std::uint8_t> packet, base::LazyNow& now);
  // The local-source guard: off, or an IPv4 packet from one of the
  // adapter's own addresses.
  bool sourceOK(std::span<const std::uint8_t> packet);
  // The controller's decision for the destination of slot, taken again
  // only when the one kept may no longer stand.
  Action decide(filterCache::destination& slot, base::LazyNow& now);

  Controller& ctrl_;
  const std::shared_ptr<tun::Device> inner_;
  // A plain lock around the pointer copy: the lock-free shared pointer of
  // this standard library is not clean under the thread sanitizer.
  mutable std::mutex dnsMu_;
  std::shared_ptr<DNSResolver> dns_;
  recentDNSQueries queries_;
  filterCache cache_;  // the reading task's alone
};

class filterDevice : public tun::Device, public tun::StallTicker, public dnsResolverUser {
 public:
  explicit filterDevice(std::shared_ptr<filterCore> core) : core_(std::move(core)) {}

  // Gives only packets that pass; dropped ones are read past.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override;
  base::Error Close() override;
  // The inner device's, 0 when it keeps none.
  std::int64_t LastTick() const override;
  void setDNSResolver(std::shared_ptr<DNSResolver> resolver) override;

 protected:
  const std::shared_ptr<filterCore> core_;
};

// The form over an inner device that reads batches.
class filterBatchDevice final : public filterDevice, public tun::BatchReader {
 public:
  using filterDevice::filterDevice;
  // The passing packets of the next batch that has any, in their order,
  // where the inner device read them; a failure of the inner device comes
  // with the passing packets read before it.
  base::Error ReadBatch(tun::PacketBatch& batch, std::size_t max_count) override;
};

// The filter around inner, in the batch form when inner reads batches.
std::shared_ptr<filterDevice> newFilterDevice(Controller& ctrl, std::shared_ptr<tun::Device> inner);

}  // namespace tamrel::splitrule
