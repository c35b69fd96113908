// The size of a processor's cache line, for data that two threads write on
// their own processors: kept on lines apart, neither thread's writes take the
// other's line away. 64 bytes on the x86-64 and ARM64 processors the client
// runs on.
#pragma once

#include <cstddef>

namespace tamrel::base {

inline constexpr std::size_t kCacheLine = 64;

}  // namespace tamrel::base
