#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/kernel32.h"
#include "platform/winuser.h"

namespace tamrel::platform {

namespace {

// Accepted and without effect, as on Windows since the 32-bit heap: programs
// still pass it for clipboard data.
constexpr UINT kGmemDdeShare = 0x2000;
constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | kGmemDdeShare;

struct Block {
  std::unique_ptr<std::byte[]> bytes;
  std::size_t size = 0;
  bool moveable = false;
  UINT locks = 0;
};

struct Heap {
  std::mutex mu;
  std::unordered_map<HGLOBAL, Block> blocks;
  // Moveable handles are odd numbers, so they are never the address of a
  // fixed block, and they count up, so a freed one is never handed out again.
  std::uintptr_t lastMoveable = 1;
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // used until the process ends
  return *heap;
}

// The block behind a handle, or null with ERROR_INVALID_HANDLE. Called with
// the heap's lock held.
Block* FindBlock(Heap& heap, HGLOBAL memory) {
  auto it = heap.blocks.find(memory);
  if (it != heap.blocks.end()) return &it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  if ((flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte block still has an address of its own.
  std::unique_ptr<std::byte[]> memory(new (std::nothrow) std::byte[bytes == 0 ? 1 : bytes]);
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & GMEM_ZEROINIT) std::memset(memory.get(), 0, bytes);
  const bool moveable = (flags & GMEM_MOVEABLE) != 0;
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  HGLOBAL handle = memory.get();
  if (moveable) {
    heap.lastMoveable += 2;
    handle = reinterpret_cast<HGLOBAL>(heap.lastMoveable);
  }
  heap.blocks.emplace(handle, Block{.bytes = std::move(memory), .size = bytes, .moveable = moveable});
  return handle;
}

void* GlobalLock(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  Block* block = FindBlock(heap, memory);
  if (block == nullptr) return nullptr;
  // A fixed block has no lock count: its address never moves.
  if (block->moveable) ++block->locks;
  return block->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  Block* block = FindBlock(heap, memory);
  if (block == nullptr) return FALSE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  if (heap.blocks.erase(memory) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  return nullptr;
}

std::size_t GlobalSize(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  Block* block = FindBlock(heap, memory);
  if (block == nullptr) return 0;
  return block->size;
}

UINT GlobalFlags(HGLOBAL memory) {
  Heap& heap = TheHeap();
  std::lock_guard lock(heap.mu);
  Block* block = FindBlock(heap, memory);
  if (block == nullptr) return GMEM_INVALID_HANDLE;
  return block->locks & 0xFF;
}

}  // namespace tamrel::platform
