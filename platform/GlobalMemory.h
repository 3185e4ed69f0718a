#pragma once
// Movable global memory blocks, as TWAIN containers and packed bitmaps travel in
// them. The handles live in the shared platform library, so a block allocated by
// the source-manager module can be locked and freed by the program and back.
// Every call checks its handle against the live blocks: an unknown or freed
// handle gives a null pointer, size 0 or failure instead of touching memory.
#include <cstddef>
#include <cstdint>

using HGLOBAL = struct GlobalBlock*;

constexpr uint32_t GMEM_FIXED = 0x0000;
constexpr uint32_t GMEM_MOVEABLE = 0x0002;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;
constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of `bytes` bytes (zero-filled with GMEM_ZEROINIT); null when the
// memory cannot be had.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
// The block's address, counting one more lock; null for an unknown handle.
void* GlobalLock(HGLOBAL handle);
// Counts one lock less; true while the block stays locked.
bool GlobalUnlock(HGLOBAL handle);
// The block's size in bytes; 0 for an unknown handle.
size_t GlobalSize(HGLOBAL handle);
// Frees the block; null on success, the handle itself when it was unknown.
HGLOBAL GlobalFree(HGLOBAL handle);
// Number of live blocks (for tests that check nothing leaks across the module).
size_t GlobalBlockCount();
