/*
 * Swaps two hook pairs on one thread while four others allocate and free, and counts the blocks
 * whose free function does not belong to the allocate function that made them.
 */
#include "kyrcommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each pair tags its raw blocks so a free can tell whose allocate made them.
void *AllocTag(uint32_t n, unsigned char tag) {
  auto *p = static_cast<unsigned char *>(std::malloc(n));
  // The tag survives the caller's memset because kyrmalloc returns an address past the raw start.
  if (p) p[0] = tag;
  return p;
}
std::atomic<int> g_mismatch{0};
void *AllocA(uint32_t n) { return AllocTag(n, 'A'); }
void *AllocB(uint32_t n) { return AllocTag(n, 'B'); }
void FreeA(void *p) {
  if (static_cast<unsigned char *>(p)[0] != 'A') g_mismatch++;
  std::free(p);
}
void FreeB(void *p) {
  if (static_cast<unsigned char *>(p)[0] != 'B') g_mismatch++;
  std::free(p);
}

TEST(MemoryThreads, HookChangesNeverMixPairs) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        void *p = kyrmalloc(48);
        std::memset(p, 1, 48);
        kyrfree(p);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 2) KYRSetMemory(AllocA, FreeA);
    else KYRSetMemory(AllocB, FreeB);
  }
  stop = true;
  // Joining first means the last blocks are freed before the count is read.
  for (auto &t : users) t.join();
  KYRSetMemory(nullptr, nullptr);
  EXPECT_EQ(g_mismatch.load(), 0);
}

}  // namespace
