// Fixed-size secret bytes that wipe themselves when they go away; moving one
// leaves the source zeroed, so no stray copy of a key survives a move.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace tamrel::protocol {

template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::span<const std::uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.Wipe(); }
  Secret& operator=(const Secret& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.Wipe();
    }
    return *this;
  }
  ~Secret() { Wipe(); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  void Wipe() { base::Wipe(bytes_.data(), N); }
  bool IsZero() const {
    std::uint8_t acc = 0;
    for (std::uint8_t b : bytes_) acc |= b;
    return acc == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A 32-byte symmetric key: base keys, traffic keys, AEAD keys.
using Key = Secret<32>;

}  // namespace tamrel::protocol
