/*
 * Checks a process-wide registry of memory blocks addressed by handles. Allocation zero-fills a
 * block and adds it to the registry, lock and unlock keep a nesting count, and free removes the
 * block so its handle stops working. GlobalBlockCount reports the registry's size, so each test
 * compares it with a value read first rather than with zero.
 */
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(GlobalMemory, ZeroFilledBlockLocksSizesAndFrees) {
  size_t before = GlobalBlockCount();
  HGLOBAL handle = GlobalAlloc(GHND, 1000);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalBlockCount(), before + 1);
  EXPECT_EQ(GlobalSize(handle), 1000u);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(handle));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1000), std::vector<uint8_t>(1000, 0));
  std::memset(bytes, 0xAB, 1000);
  // Locking twice returns the same address and raises the lock count to two, which the next three
  // unlocks walk down: true while one lock remains, then false at zero, and false again once
  // nothing is locked.
  EXPECT_EQ(GlobalLock(handle), bytes) << "a second lock sees the same block";
  EXPECT_TRUE(GlobalUnlock(handle)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_FALSE(GlobalUnlock(handle)) << "unlocking an unlocked block fails";
  // A successful free returns null, and the count falling back to its first value shows the block
  // really left the registry.
  EXPECT_EQ(GlobalFree(handle), nullptr);
  EXPECT_EQ(GlobalBlockCount(), before);
}

TEST(GlobalMemory, UnknownAndFreedHandlesTouchNothing) {
  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_EQ(GlobalFree(freed), nullptr);
  HGLOBAL bogus = reinterpret_cast<HGLOBAL>(uintptr_t{0x1234});
  // A freed handle, an arbitrary pointer value and null must all be rejected alike, and a failed
  // free hands the same handle back.
  for (HGLOBAL handle : {freed, bogus, HGLOBAL{nullptr}}) {
    EXPECT_EQ(GlobalLock(handle), nullptr);
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GlobalSize(handle), 0u);
    EXPECT_EQ(GlobalFree(handle), handle);
  }
}

TEST(GlobalMemory, FreedHandleIsNeverReused) {
  HGLOBAL first = GlobalAlloc(GHND, 8);
  GlobalFree(first);
  HGLOBAL second = GlobalAlloc(GHND, 8);
  // Handles are not recycled, so a stale copy of a freed handle stays invalid instead of reaching
  // a newer block.
  EXPECT_NE(first, second);
  EXPECT_EQ(GlobalSize(first), 0u);
  GlobalFree(second);
}

TEST(GlobalMemory, EmptyBlockStillLocks) {
  HGLOBAL handle = GlobalAlloc(GHND, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalSize(handle), 0u);
  EXPECT_NE(GlobalLock(handle), nullptr);
  GlobalFree(handle);
}

TEST(GlobalMemory, ImpossibleSizeGivesNull) { EXPECT_EQ(GlobalAlloc(GHND, SIZE_MAX / 2), nullptr); }

// Eight threads each allocate 500 blocks into their own slice of the vector, so the vector needs
// no lock and only the registry is shared. A lost update there would leave the count below before
// + 4000.
TEST(GlobalMemory, ThreadsShareOneRegistry) {
  size_t before = GlobalBlockCount();
  std::vector<std::thread> threads;
  std::vector<HGLOBAL> handles(8 * 500);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &handles] {
      for (int i = 0; i < 500; ++i)
        handles[static_cast<size_t>(t * 500 + i)] = GlobalAlloc(GHND, 32);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GlobalBlockCount(), before + handles.size());
  threads.clear();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &handles] {
      for (int i = 0; i < 500; ++i) GlobalFree(handles[static_cast<size_t>(t * 500 + i)]);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GlobalBlockCount(), before);
}

}  // namespace
