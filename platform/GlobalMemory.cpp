#include "platform/GlobalMemory.h"

#include <cstdlib>

#include "platform/HandleTable.h"

namespace {

struct Block {
  void* memory = nullptr;
  size_t size = 0;
  unsigned locks = 0;
};

THandleTable<Block>& blocks() {
  // Never destroyed: the source-manager module may free blocks while the
  // program's static objects are being torn down.
  static auto* table = new THandleTable<Block>(0x10000);
  return *table;
}

// No block of a page or a container comes near this; a size beyond it is a
// computation gone wrong and is refused before the allocator sees it.
constexpr size_t kMaxBlockBytes = size_t{1} << 40;

uintptr_t key(HGLOBAL handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  if (bytes >= kMaxBlockBytes) return nullptr;
  // A zero-byte block still gets an address, so that locking it succeeds.
  size_t allocated = bytes == 0 ? 1 : bytes;
  void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, allocated) : std::malloc(allocated);
  if (memory == nullptr) return nullptr;
  THandleTable<Block>& table = blocks();
  std::lock_guard lock(table.Mutex);
  return reinterpret_cast<HGLOBAL>(table.Add(Block{memory, bytes, 0}));
}

void* GlobalLock(HGLOBAL handle) {
  THandleTable<Block>& table = blocks();
  std::lock_guard lock(table.Mutex);
  Block* block = table.Find(key(handle));
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->memory;
}

bool GlobalUnlock(HGLOBAL handle) {
  THandleTable<Block>& table = blocks();
  std::lock_guard lock(table.Mutex);
  Block* block = table.Find(key(handle));
  if (block == nullptr || block->locks == 0) return false;
  return --block->locks > 0;
}

size_t GlobalSize(HGLOBAL handle) {
  THandleTable<Block>& table = blocks();
  std::lock_guard lock(table.Mutex);
  Block* block = table.Find(key(handle));
  return block == nullptr ? 0 : block->size;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  void* memory = nullptr;
  {
    THandleTable<Block>& table = blocks();
    std::lock_guard lock(table.Mutex);
    Block* block = table.Find(key(handle));
    if (block == nullptr) return handle;
    memory = block->memory;
    table.Remove(key(handle));
  }
  std::free(memory);
  return nullptr;
}

size_t GlobalBlockCount() {
  THandleTable<Block>& table = blocks();
  std::lock_guard lock(table.Mutex);
  return table.Count();
}
