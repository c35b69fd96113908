// The DNS steering device, stacked on the split filter device. It sees every
// packet the system sends and every packet the tunnel returns, and steers
// DNS: domestic names are answered directly from the policy's nameservers and
// the answer injected as if from the server the system asked; other names go
// into the tunnel re-addressed to the first fallback resolver, their answers
// given back the address the system asked; with tunnel-only DNS on, nothing
// is answered directly. Where it cannot do its job it answers SERVFAIL.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"
#include "splitrule/dns_device_exchanges.h"
#include "splitrule/dns_resolver.h"
#include "tun/device.h"

namespace tamrel::splitrule {

// Life of a re-addressed query awaiting its answer.
inline constexpr std::chrono::seconds dnsFallbackPendingTTL{10};
// Most re-addressed queries awaiting answers.
inline constexpr std::size_t dnsFallbackPendingMax = 1024;
// Room for a single packet read into a batch.
inline constexpr std::size_t dnsBatchReadBuffer = 65535;

struct dnsKey {
  base::Addr srcIP;  // the querying address on the system side
  std::uint16_t srcPort = 0;
  std::uint16_t id = 0;
  std::string qname;  // lower case
  bool operator==(const dnsKey&) const = default;
};

struct dnsKeyHash {
  std::size_t operator()(const dnsKey& k) const noexcept;
};

struct dnsPending {
  base::Addr origDst;  // the server the system asked
  base::Addr chosen;   // the resolver the query went to instead
  base::SteadyTime expires{};
};

// What becomes of a packet from the tunnel.
struct steeredAnswer {
  enum Kind {
    unchanged,  // written as it came
    rewritten,  // packet is written instead
    dropped,    // written nowhere
  };
  Kind kind = unchanged;
  tun::Packet packet;
};

class dnsCore {
 public:
  // resolver: none means DefaultDNSResolver. An inner device that consults
  // a resolver (the split filter) is given this one.
  dnsCore(std::shared_ptr<tun::Device> inner, std::shared_ptr<DNSResolver> resolver, const base::Clock& clock);

  // A packet from the system: true when it goes on (perhaps re-addressed in
  // place), false when the device consumed it.
  bool handleInbound(std::span<std::uint8_t> packet);
  // A packet from the tunnel: rewritten when it answers a re-addressed
  // query; dropped when, under tunnel-only DNS, such an answer comes from
  // any address but the resolver the query was sent to.
  steeredAnswer handleOutbound(std::span<const std::uint8_t> packet);

  tun::Device& inner() const { return *inner_; }

 private:
  // The first entry of the policy's fallback (or nameserver) list, when it
  // is an address.
  std::optional<base::Addr> firstFallback();
  std::optional<base::Addr> firstNameserver();
  void startDirectExchange(const base::Addr& system, const base::Addr& server, std::uint16_t systemPort,
                           std::span<const std::uint8_t> query);
  void purgeLocked(base::SteadyTime now);

  const std::shared_ptr<DNSResolver> r_;
  const std::shared_ptr<tun::Device> inner_;
  const base::Clock& now_;
  // Guards pending_. Taken before the resolver's lock (the policy is read
  // under it), never held while calling the resolver's exchange, the DNS
  // map, the controller or the inner device.
  std::mutex mu_;
  std::unordered_map<dnsKey, dnsPending, dnsKeyHash> pending_;
  dnsExchangeSlots inflight_;  // last: joins running exchanges first
};

// Writes message to the system as a datagram from server port 53 to
// system:systemPort; false when it cannot be built (not IPv4, too large).
// The write's own result is not looked at.
bool deliverDNSAnswer(tun::Device& inner, const base::Addr& system, const base::Addr& server,
                      std::uint16_t systemPort, std::span<const std::uint8_t> message);
// Writes the SERVFAIL answer of query the same way.
void deliverDNSServfail(tun::Device& inner, const base::Addr& system, const base::Addr& server,
                        std::uint16_t systemPort, std::span<const std::uint8_t> query);

class DNSDevice final : public tun::Device, public tun::BatchReader, public tun::StallTicker {
 public:
  explicit DNSDevice(std::shared_ptr<dnsCore> core) : core_(std::move(core)) {}

  // The next packet from the system that goes into the tunnel.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // The same for a batch: over an inner device without batches, a batch of
  // the one packet Read gives (none when it gives 0 bytes).
  base::Error ReadBatch(tun::PacketBatch& batch, std::size_t max_count) override;
  // A packet from the tunnel, its source restored when it answers a
  // re-addressed query; a dropped one counts as written.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override;
  base::Error Close() override;
  std::int64_t LastTick() const override;

 private:
  const std::shared_ptr<dnsCore> core_;
};

std::shared_ptr<dnsCore> newDNSCore(std::shared_ptr<tun::Device> inner, std::shared_ptr<DNSResolver> resolver,
                                    const base::Clock& clock = base::RealClock());

}  // namespace tamrel::splitrule
