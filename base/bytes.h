// Big-endian integers on the wire, and wiping of secrets.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <sodium.h>

namespace tamrel::base {

// Whole-word loads and stores: the byte loops they replace compile to one
// memory access per byte at -O2, on every packet.
template <typename T>
T LoadBig(const std::uint8_t* in) {
  T v;
  std::memcpy(&v, in, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}
template <typename T>
void StoreBig(std::uint8_t* out, T v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(out, &v, sizeof v);
}

inline void PutUint16(std::uint8_t* out, std::uint16_t v) { StoreBig(out, v); }
inline void PutUint32(std::uint8_t* out, std::uint32_t v) { StoreBig(out, v); }
inline void PutUint64(std::uint8_t* out, std::uint64_t v) { StoreBig(out, v); }
inline std::uint16_t Uint16(const std::uint8_t* in) { return LoadBig<std::uint16_t>(in); }
inline std::uint32_t Uint32(const std::uint8_t* in) { return LoadBig<std::uint32_t>(in); }
inline std::uint64_t Uint64(const std::uint8_t* in) { return LoadBig<std::uint64_t>(in); }

// Overwrites with zeros in a way the compiler cannot drop.
inline void Wipe(void* data, std::size_t size) { sodium_memzero(data, size); }
inline void Wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace tamrel::base
