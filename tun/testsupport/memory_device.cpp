/*
 * Packets travel through mutex-guarded queues, and a device is a thin layer over two of them. Read
 * and ReadUpTo take from the inbound queue and Write adds to the outbound one; they wait with the
 * stop token of closed_, so Close ends those waits. The device's own mutex guards just the two
 * injected failures and is not held while waiting on a queue. The interfaces a device offers are
 * fixed by the class that Make picks.
 */
#include "tun/testsupport/memory_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tun/errors.h"

namespace tamrel::tun {

namespace {

const base::Error ErrPacketExceedsBuffer = base::NewError("tamrel/tun: packet exceeds read buffer");

}  // namespace

PacketQueue::PacketQueue(std::size_t capacity) : capacity_(capacity) {}

bool PacketQueue::Push(Packet packet, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait gives the predicate's value, not whether stop was requested: while there is room, a
  // push succeeds even on a stopped token. Pop and PopUpTo behave alike, which is why the device
  // checks Closed() before it calls them.
  if (!changed_.wait(lock, stop, [this] { return packets_.size() < capacity_; })) return false;
  packets_.push_back(std::move(packet));
  // Those waiting for room and those waiting for packets share one condition variable; notify_one
  // could wake a waiter of the wrong kind and leave the right one asleep.
  changed_.notify_all();
  return true;
}

std::optional<Packet> PacketQueue::Pop(std::stop_token stop, base::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  auto ready = [this] { return !packets_.empty(); };
  bool got = deadline == base::SteadyTime{} ? changed_.wait(lock, stop, ready)
                                            : changed_.wait_until(lock, stop, deadline, ready);
  if (!got) return std::nullopt;
  Packet packet = std::move(packets_.front());
  packets_.pop_front();
  changed_.notify_all();
  return packet;
}

bool PacketQueue::PopUpTo(std::size_t max, PacketBatch& batch, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!changed_.wait(lock, stop, [this] { return !packets_.empty(); })) return false;
  // With 20 packets queued and max 16, 16 are taken and 4 stay. A max of 0 would wait for a packet
  // and take none, so ReadUpTo asks for at least 1.
  for (std::size_t taken = 0; taken < max && !packets_.empty(); ++taken) {
    batch.Append(packets_.front());
    packets_.pop_front();
  }
  changed_.notify_all();
  return true;
}

std::optional<Packet> PacketQueue::PopFor(std::chrono::nanoseconds timeout) {
  return Pop({}, std::chrono::steady_clock::now() + timeout);
}

std::size_t PacketQueue::Size() const {
  std::lock_guard lock(mu_);
  return packets_.size();
}

MemoryDevice::MemoryDevice(std::string name, std::shared_ptr<PacketQueue> inbound,
                           std::shared_ptr<PacketQueue> outbound)
    : name_(std::move(name)), inbound_(std::move(inbound)), outbound_(std::move(outbound)) {}

base::Result<std::size_t> MemoryDevice::Read(std::span<std::uint8_t> buffer) {
  if (Closed()) return base::Fail(ErrFileClosed);
  auto packet = inbound_->Pop(closed_.get_token());
  if (!packet) return base::Fail(ErrFileClosed);
  // The packet has already left the queue, so the next read gets the one after it.
  if (packet->size() > buffer.size()) return base::Fail(ErrPacketExceedsBuffer);
  std::copy(packet->begin(), packet->end(), buffer.begin());
  return packet->size();
}

base::Error MemoryDevice::ReadUpTo(PacketBatch& batch, std::size_t max) {
  batch.Clear();
  if (Closed()) return ErrFileClosed;
  if (!inbound_->PopUpTo(std::max<std::size_t>(max, 1), batch, closed_.get_token())) return ErrFileClosed;
  std::lock_guard lock(mu_);
  // Hands out the injected error once and leaves an empty one. A read ended by Close returns
  // earlier and keeps the error pending.
  return std::exchange(nextBatchFailure_, {});
}

base::Result<std::size_t> MemoryDevice::Write(std::span<const std::uint8_t> packet) {
  if (Closed()) return base::Fail(ErrFileClosed);
  {
    // Released before Push, which may wait on a full queue and would otherwise block
    // SetWriteFailure for as long. A write already waiting there does not see a failure set later.
    std::lock_guard lock(mu_);
    if (writeFailure_) return base::Fail(writeFailure_);
  }
  if (!outbound_->Push(Packet(packet.begin(), packet.end()), closed_.get_token())) return base::Fail(ErrFileClosed);
  return packet.size();
}

std::string MemoryDevice::Name() const { return name_; }

base::Error MemoryDevice::Close() {
  // Stops this device alone: the queues are left as they are, so the other device of a pair stays
  // open and queued packets can still be popped.
  closed_.request_stop();
  return {};
}

bool MemoryDevice::Closed() const { return closed_.stop_requested(); }

void MemoryDevice::SetWriteFailure(base::Error err) {
  std::lock_guard lock(mu_);
  writeFailure_ = std::move(err);
}

void MemoryDevice::FailNextBatch(base::Error err) {
  std::lock_guard lock(mu_);
  nextBatchFailure_ = std::move(err);
}

void MemoryDevice::SetLastTick(std::int64_t unix_nanos) { tick_.store(unix_nanos); }

std::int64_t MemoryDevice::Tick() const { return tick_.load(); }

namespace {

class BatchDevice final : public MemoryDevice, public BatchReader {
 public:
  using MemoryDevice::MemoryDevice;
  base::Error ReadBatch(PacketBatch& batch, std::size_t max_count) override { return ReadUpTo(batch, max_count); }
};

class TickerDevice final : public MemoryDevice, public StallTicker {
 public:
  using MemoryDevice::MemoryDevice;
  std::int64_t LastTick() const override { return Tick(); }
};

class BatchTickerDevice final : public MemoryDevice, public BatchReader, public StallTicker {
 public:
  using MemoryDevice::MemoryDevice;
  base::Error ReadBatch(PacketBatch& batch, std::size_t max_count) override { return ReadUpTo(batch, max_count); }
  std::int64_t LastTick() const override { return Tick(); }
};

std::shared_ptr<MemoryDevice> Make(const MemoryDeviceOptions& options, std::shared_ptr<PacketQueue> inbound,
                                   std::shared_ptr<PacketQueue> outbound) {
  // Tested first, since {true, true} would otherwise match batchReader alone and lose StallTicker.
  if (options.batchReader && options.stallTicker) {
    return std::make_shared<BatchTickerDevice>(options.name, std::move(inbound), std::move(outbound));
  }
  if (options.batchReader) return std::make_shared<BatchDevice>(options.name, std::move(inbound), std::move(outbound));
  if (options.stallTicker) return std::make_shared<TickerDevice>(options.name, std::move(inbound), std::move(outbound));
  return std::make_shared<MemoryDevice>(options.name, std::move(inbound), std::move(outbound));
}

}  // namespace

std::shared_ptr<MemoryDevice> NewMemoryDevice(const MemoryDeviceOptions& options) {
  return Make(options, std::make_shared<PacketQueue>(), std::make_shared<PacketQueue>());
}

std::pair<std::shared_ptr<MemoryDevice>, std::shared_ptr<MemoryDevice>> NewMemoryDevicePair(
    const MemoryDeviceOptions& first, const MemoryDeviceOptions& second) {
  auto a_to_b = std::make_shared<PacketQueue>();
  auto b_to_a = std::make_shared<PacketQueue>();
  // The order of the queues makes the crossing: Make takes inbound first, so the first device
  // reads b_to_a and writes a_to_b.
  return {Make(first, b_to_a, a_to_b), Make(second, a_to_b, b_to_a)};
}

}  // namespace tamrel::tun
