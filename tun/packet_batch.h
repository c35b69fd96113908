// A batch of packets that its caller owns and passes to ReadBatch again and
// again. The packets lie one after another in one arena, which a new batch
// clears but never shrinks, so a reader that keeps its batch stops allocating
// once the arena has grown to its largest batch. Each packet has headroom in
// front of it, where a later layer may put a header without moving it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamrel::tun {

class PacketBatch {
 public:
  explicit PacketBatch(std::size_t headroom = 0) : headroom_(headroom) {}

  std::size_t Size() const { return packets_.size(); }
  bool Empty() const { return packets_.empty(); }
  std::size_t Headroom() const { return headroom_; }
  // Bytes of memory it holds for packets and their headroom.
  std::size_t Capacity() const { return arena_.size(); }

  // Packet i, until the batch is cleared or grows.
  std::span<std::uint8_t> operator[](std::size_t i) { return {arena_.data() + packets_[i].offset, packets_[i].size}; }
  std::span<const std::uint8_t> operator[](std::size_t i) const {
    return {arena_.data() + packets_[i].offset, packets_[i].size};
  }
  // Packet i with its headroom in front.
  std::span<std::uint8_t> WithHeadroom(std::size_t i) {
    return {arena_.data() + packets_[i].offset - headroom_, headroom_ + packets_[i].size};
  }

  // Forgets the packets and keeps the memory.
  void Clear();
  // Room for the next packet, room bytes behind its headroom, until the
  // next call that adds a packet.
  std::span<std::uint8_t> Reserve(std::size_t room);
  // Makes the first n bytes of the room Reserve last gave the next packet.
  void Commit(std::size_t n);
  // Adds a copy of packet.
  void Append(std::span<const std::uint8_t> packet);

  // Keeps, in their order, the packets for which keep(packet) is true; keep
  // may change a packet where it lies. No bytes are moved.
  template <typename Keep>
  void KeepIf(Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < packets_.size(); ++i) {
      if (keep((*this)[i])) packets_[kept++] = packets_[i];
    }
    packets_.resize(kept);
  }

 private:
  struct Slot {
    std::size_t offset = 0;  // of the packet, past its headroom
    std::size_t size = 0;
  };

  const std::size_t headroom_;
  std::vector<std::uint8_t> arena_;
  std::size_t used_ = 0;  // arena bytes the packets and their headroom take
  std::vector<Slot> packets_;
};

}  // namespace tamrel::tun
