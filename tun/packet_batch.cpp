#include "tun/packet_batch.h"

#include <algorithm>

namespace tamrel::tun {

void PacketBatch::Clear() {
  packets_.clear();
  used_ = 0;
}

std::span<std::uint8_t> PacketBatch::Reserve(std::size_t room) {
  const std::size_t need = used_ + headroom_ + room;
  // Doubling keeps the number of times a batch grows small while it fills.
  if (arena_.size() < need) arena_.resize(std::max(need, 2 * arena_.size()));
  return {arena_.data() + used_ + headroom_, room};
}

void PacketBatch::Commit(std::size_t n) {
  packets_.push_back(Slot{used_ + headroom_, n});
  used_ += headroom_ + n;
}

void PacketBatch::Append(std::span<const std::uint8_t> packet) {
  std::span<std::uint8_t> room = Reserve(packet.size());
  std::copy(packet.begin(), packet.end(), room.begin());
  Commit(packet.size());
}

}  // namespace tamrel::tun
