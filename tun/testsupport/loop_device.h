// A device for benchmarks of the layers above the adapter: every read hands
// out the same prepared packet (a whole batch of it where batches are
// offered) and every write is dropped, so what is measured is the layer, not
// a queue.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tun/device.h"
#include "tun/packet_batch.h"

namespace tamrel::tun {

class LoopDevice : public Device {
 public:
  explicit LoopDevice(std::vector<std::uint8_t> packet) : packet_(std::move(packet)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::memcpy(buffer.data(), packet_.data(), packet_.size());
    return packet_.size();
  }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    benchmark::DoNotOptimize(packet.data());
    return packet.size();
  }
  std::string Name() const override { return "loop0"; }
  base::Error Close() override { return {}; }

 protected:
  const std::vector<std::uint8_t> packet_;
};

class LoopBatchDevice final : public LoopDevice, public BatchReader {
 public:
  using LoopDevice::LoopDevice;
  base::Error ReadBatch(PacketBatch& batch, std::size_t maxCount) override {
    batch.Clear();
    for (std::size_t i = 0; i < maxCount; ++i) batch.Append(packet_);
    return {};
  }
};

}  // namespace tamrel::tun
