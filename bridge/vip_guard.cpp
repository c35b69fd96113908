/*
 * Runs the guard's address checks on packets passing through a tun device. Packets from the inner
 * device are checked after the read, in the memory they were read into; packets written towards it
 * are checked first and go on as a patched copy when an address must change. Both directions share
 * one core, which is how a reply finds what an earlier read recorded. The factory stacks
 * capability layers to match the inner device, so a cast on the guard answers as it would there.
 */
#include "bridge/vip_guard.h"

#include <algorithm>
#include <vector>

namespace tamrel::bridge {

namespace {

// The capabilities, each added only over an inner device that has it.
template <typename Base>
class withReadBatch : public Base, public tun::BatchReader {
 public:
  // Base is built first, so core_ already owns the device when this reference into it is taken.
  // The cast throws std::bad_cast if the capability is absent.
  template <typename... Args>
  explicit withReadBatch(Args&&... args)
      : Base(std::forward<Args>(args)...), reader_(dynamic_cast<tun::BatchReader&>(this->core_.inner())) {}

  // The inner device's batch, each packet given the outbound check where it
  // lies; a failure comes with the packets read before it, checked too.
  base::Error ReadBatch(tun::PacketBatch& batch, std::size_t max_count) override {
    // A max_count of 0 is passed on as 1.
    base::Error err = reader_.ReadBatch(batch, std::max<std::size_t>(max_count, 1));
    base::LazyNow now(this->core_.clock());
    for (std::size_t i = 0; i < batch.Size(); ++i) this->core_.uplink(batch[i], now);
    return err;
  }

 private:
  tun::BatchReader& reader_;
};

template <typename Base>
class withLastTick : public Base, public tun::StallTicker {
 public:
  template <typename... Args>
  explicit withLastTick(Args&&... args)
      : Base(std::forward<Args>(args)...), ticker_(dynamic_cast<const tun::StallTicker&>(this->core_.inner())) {}

  std::int64_t LastTick() const override { return ticker_.LastTick(); }

 private:
  const tun::StallTicker& ticker_;
};

}  // namespace

guardDevice::guardDevice(std::shared_ptr<tun::Device> inner, std::uint32_t guard, const base::Clock& clock)
    : core_(std::move(inner), guard, clock) {}

base::Result<std::size_t> guardDevice::Read(std::span<std::uint8_t> buffer) {
  auto n = core_.inner().Read(buffer);
  if (n && *n > 0) {
    base::LazyNow now(core_.clock());
    // A count above the buffer's size is clamped, since first() beyond a span's end is undefined.
    core_.uplink(buffer.first(std::min(*n, buffer.size())), now);
  }
  return n;
}

base::Result<std::size_t> guardDevice::Write(std::span<const std::uint8_t> packet) {
  base::LazyNow now(core_.clock());
  auto rewrite = core_.downlinkRewrite(packet, now);
  if (!rewrite) return core_.inner().Write(packet);
  // Kept per thread so the inbound path allocates nothing once warm.
  thread_local std::vector<std::uint8_t> scratch;
  scratch.assign(packet.begin(), packet.end());
  rewriteIPv4Addr(scratch, *rewrite);
  return core_.inner().Write(scratch);
}

std::string guardDevice::Name() const { return core_.inner().Name(); }

base::Error guardDevice::Close() { return core_.inner().Close(); }

std::shared_ptr<tun::Device> wrapVIPGuard(std::shared_ptr<tun::Device> inner, const base::Addr& virtual_ip,
                                          const base::Clock& clock) {
  // An IPv4-mapped IPv6 address is guarded as the IPv4 address it holds.
  const base::Addr vip = virtual_ip.Unmap();
  if (!vip.Is4()) return inner;
  const std::uint32_t guard = vip.V4Value();
  // Both probes must come before inner is moved into the guard.
  const bool batches = dynamic_cast<tun::BatchReader*>(inner.get()) != nullptr;
  const bool ticks = dynamic_cast<tun::StallTicker*>(inner.get()) != nullptr;
  if (batches && ticks) {
    return std::make_shared<withLastTick<withReadBatch<guardDevice>>>(std::move(inner), guard, clock);
  }
  if (batches) return std::make_shared<withReadBatch<guardDevice>>(std::move(inner), guard, clock);
  if (ticks) return std::make_shared<withLastTick<guardDevice>>(std::move(inner), guard, clock);
  return std::make_shared<guardDevice>(std::move(inner), guard, clock);
}

}  // namespace tamrel::bridge
