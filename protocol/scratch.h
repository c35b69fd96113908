// Reusable plaintext buffers, so sealing a frame allocates nothing but the
// frame in the common case. Buffers are wiped before they return to the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel::protocol {

inline constexpr std::size_t scratchMaxCap = 131072;

// A buffer of length n: a pooled one when it is large enough, else a new one.
std::vector<std::uint8_t> getScratch(std::size_t n);
// Wipes the buffer over its length and keeps it for reuse unless its capacity
// exceeds scratchMaxCap.
void putScratch(std::vector<std::uint8_t>&& buffer);

}  // namespace tamrel::protocol
