#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// The live blocks, keyed by handle. Handles are numbers from a counter that
// never repeats, so a freed handle cannot alias a later block, and nothing ever
// dereferences a handle: every call looks it up here first.
struct Block {
  void* memory = nullptr;
  size_t size = 0;
  unsigned locks = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t nextHandle = 0x10000;
};

Registry& registry() {
  // Never destroyed: the source-manager module may free blocks while the
  // program's static objects are being torn down.
  static Registry* instance = new Registry;
  return *instance;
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
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  uintptr_t handle = r.nextHandle;
  r.nextHandle += 16;
  r.blocks.emplace(handle, Block{memory, bytes, 0});
  return reinterpret_cast<HGLOBAL>(handle);
}

void* GlobalLock(HGLOBAL handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.blocks.find(key(handle));
  if (found == r.blocks.end()) return nullptr;
  ++found->second.locks;
  return found->second.memory;
}

bool GlobalUnlock(HGLOBAL handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.blocks.find(key(handle));
  if (found == r.blocks.end() || found->second.locks == 0) return false;
  return --found->second.locks > 0;
}

size_t GlobalSize(HGLOBAL handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.blocks.find(key(handle));
  return found == r.blocks.end() ? 0 : found->second.size;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  void* memory = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.blocks.find(key(handle));
    if (found == r.blocks.end()) return handle;
    memory = found->second.memory;
    r.blocks.erase(found);
  }
  std::free(memory);
  return nullptr;
}

size_t GlobalBlockCount() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.blocks.size();
}
