// The packet-device contract of the data plane: every layer between the
// adapter and the tunnel is a Device, and the optional capabilities below are
// discovered with dynamic_cast by each wrapping layer and offered onward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "tun/packet_batch.h"

namespace tamrel::tun {

class Device {
 public:
  virtual ~Device() = default;
  // Reads one packet into buffer; gives its length.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Writes one packet; gives the bytes written.
  virtual base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) = 0;
  virtual std::string Name() const = 0;
  // Ends the device; a blocked Read or Write returns with an error.
  virtual base::Error Close() = 0;
};

// A packet in storage of its own.
using Packet = std::vector<std::uint8_t>;

// Optional: reads several packets at once into a batch the caller keeps.
class BatchReader {
 public:
  virtual ~BatchReader() = default;
  // Replaces what batch holds with up to max_count packets (1 when
  // max_count is 0), at least one unless it fails. A failure may come with
  // packets read before it, which the caller handles first.
  virtual base::Error ReadBatch(PacketBatch& batch, std::size_t max_count) = 0;
};

// Optional: the time of the last activity, in nanoseconds since the Unix epoch;
// 0 means no activity yet.
class StallTicker {
 public:
  virtual ~StallTicker() = default;
  virtual std::int64_t LastTick() const = 0;
};

}  // namespace tamrel::tun
