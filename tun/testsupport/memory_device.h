// In-memory packet devices for tests: bounded packet queues in place of the
// adapter, with the optional capabilities offered only when asked for, so
// that layers which discover them with dynamic_cast see what a real stack of
// that shape would offer. Close wakes blocked calls with ErrFileClosed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "tun/device.h"

namespace tamrel::tun {

inline constexpr std::size_t kMemoryQueueCapacity = 1024;

// A bounded first-in-first-out queue of packets, shared by a device and the
// test (or by the two devices of a pair). Push waits while the queue is full.
class PacketQueue {
 public:
  explicit PacketQueue(std::size_t capacity = kMemoryQueueCapacity);

  // Waits for room; gives false when stop is requested first.
  bool Push(Packet packet, std::stop_token stop = {});
  // Waits for a packet; none when stop is requested or the deadline passes
  // first (the zero time: no deadline).
  std::optional<Packet> Pop(std::stop_token stop = {}, base::SteadyTime deadline = {});
  // Appends copies of up to max packets to batch, waiting only for the
  // first; false when stop is requested first.
  bool PopUpTo(std::size_t max, PacketBatch& batch, std::stop_token stop = {});
  // Waits (up to timeout) for a packet.
  std::optional<Packet> PopFor(std::chrono::nanoseconds timeout);
  std::size_t Size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Packet> packets_;
};

struct MemoryDeviceOptions {
  std::string name = "memtun0";
  bool batchReader = false;  // offer BatchReader
  bool stallTicker = false;  // offer StallTicker (LastTick as set by the test)
};

// Read takes from inbound (what the system would deliver), Write appends to
// outbound (what goes to the system). Read and Write may run at the same time
// on different threads, and Close on a third.
class MemoryDevice : public Device {
 public:
  MemoryDevice(std::string name, std::shared_ptr<PacketQueue> inbound, std::shared_ptr<PacketQueue> outbound);

  // A packet longer than buffer is dropped and the read fails.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override;
  // Idempotent; later Read and Write calls fail with ErrFileClosed.
  base::Error Close() override;

  bool Closed() const;
  // Makes every Write fail with err until cleared with an empty error.
  void SetWriteFailure(base::Error err);
  // Makes the next ReadBatch give err along with the packets it reads, as a
  // device that fails part way through a batch does.
  void FailNextBatch(base::Error err);
  // What LastTick reports on a device made with stallTicker (0 at first).
  void SetLastTick(std::int64_t unix_nanos);

  PacketQueue& Inbound() { return *inbound_; }
  PacketQueue& Outbound() { return *outbound_; }

 protected:
  base::Error ReadUpTo(PacketBatch& batch, std::size_t max);
  std::int64_t Tick() const;

 private:
  const std::string name_;
  std::shared_ptr<PacketQueue> inbound_;
  std::shared_ptr<PacketQueue> outbound_;
  std::stop_source closed_;
  mutable std::mutex mu_;
  base::Error writeFailure_;
  base::Error nextBatchFailure_;
  std::atomic<std::int64_t> tick_{0};
};

// A device with its own two queues, the test standing for the system.
std::shared_ptr<MemoryDevice> NewMemoryDevice(const MemoryDeviceOptions& options = {});

// Two devices joined crosswise: what one writes, the other reads.
std::pair<std::shared_ptr<MemoryDevice>, std::shared_ptr<MemoryDevice>> NewMemoryDevicePair(
    const MemoryDeviceOptions& first = {}, const MemoryDeviceOptions& second = {});

}  // namespace tamrel::tun
