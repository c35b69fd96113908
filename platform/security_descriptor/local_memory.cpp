#include "platform/local_memory.h"

#include <cstdlib>
#include <cstring>

namespace tamrel::platform {

HLOCAL LocalAllocCopy(std::span<const BYTE> bytes) {
  // Never size zero, so every block handed out is a distinct pointer.
  void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (block != nullptr && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

}  // namespace tamrel::platform
