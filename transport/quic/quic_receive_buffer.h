// The bytes of a QUIC stream that arrived and are not yet read, in order.
// Read bytes are given back once they are at least half of what is held, so
// a reader that is never quite caught up holds at most about twice what is
// unread (which flow control bounds), not everything the stream ever carried.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tamrel::transport {

class QuicReceiveBuffer {
 public:
  // Read bytes below this much are not worth moving the unread ones for.
  static constexpr std::size_t kCompactAt = 65536;

  void Append(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

  std::size_t Read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), Size());
    if (n == 0) return 0;
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    if (pos_ == bytes_.size()) {
      bytes_.clear();
      pos_ = 0;
    } else if (pos_ >= kCompactAt && pos_ * 2 >= bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    return n;
  }

  // Bytes not yet read.
  std::size_t Size() const { return bytes_.size() - pos_; }
  // Bytes kept, read ones included.
  std::size_t Held() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace tamrel::transport
