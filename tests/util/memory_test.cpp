/*
 * Checks the allocator in two layers: kyrmalloc and kyrfree with replaceable hooks, and the group
 * registry on top of them. The scripted hooks log sizes and raw addresses, and can answer with
 * null, failure or real memory to force an outcome. Group tests register slots with Add, then
 * Commit makes one block, points the slots into it and empties the registry; one kyrfree releases
 * it all. Hooks write through global log pointers, so they must be cleared before the logs go
 * away.
 */
#include "util/kyrmem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A scripted allocate/free pair that records what it was asked.
struct HookLog {
  void *answer = nullptr;  // nullptr: really allocate
  // While false, answer is ignored and the hook really allocates. While true, even a null answer
  // is returned, which makes kyrmalloc turn to the C heap.
  bool use_answer = false;
  std::vector<uint32_t> alloc_sizes;
  std::vector<void *> freed;
};
HookLog *g_logA = nullptr;
HookLog *g_logB = nullptr;

void *Alloc(HookLog *log, uint32_t n) {
  log->alloc_sizes.push_back(n);
  if (log->use_answer) return log->answer;
  return std::malloc(n);
}
void *AllocA(uint32_t n) { return Alloc(g_logA, n); }
void *AllocB(uint32_t n) { return Alloc(g_logB, n); }
void FreeA(void *p) { g_logA->freed.push_back(p), std::free(p); }
void FreeB(void *p) { g_logB->freed.push_back(p), std::free(p); }

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { g_logA = &a_, g_logB = &b_; }
  void TearDown() override { KYRSetMemory(nullptr, nullptr); }
  HookLog a_, b_;
};

unsigned char *Raw(void *p) {
  auto *b = static_cast<unsigned char *>(p);
  // The byte holds the distance back to the raw start. For a raw address 16 past a 32-byte
  // boundary it is 48, the one value from 33 to 64 that aligns the block.
  return b - b[kyr::kBlockOffsetByte];
}

TEST_F(MemoryTest, RefusedSizesNeverReachTheHook) {
  KYRSetMemory(AllocA, FreeA);
  // Each request gets 64 bytes of slack, so 0xFFFFFFC0 is the first size whose sum, 0x100000000,
  // no longer fits 32 bits.
  for (uint32_t n : {0u, 0xFFFFFFFFu, 0xFFFFFFFFu - 63, 0xFFFFFFC0u}) {
    EXPECT_EQ(kyrmalloc(n), nullptr) << n;
  }
  EXPECT_TRUE(a_.alloc_sizes.empty());
  // The largest size whose slack still fits is passed on.
  a_.use_answer = true;
  // Failing here spares the test a real allocation of nearly 4 GB.
  a_.answer = KYR_ALLOC_FAIL;
  EXPECT_EQ(kyrmalloc(0xFFFFFFFFu - 64), nullptr);
  ASSERT_EQ(a_.alloc_sizes.size(), 1u);
  EXPECT_EQ(a_.alloc_sizes[0], 0xFFFFFFFFu);
}

TEST_F(MemoryTest, HookAnswers) {
  struct Case {
    const char *name;
    bool install;
    bool use_answer;
    void *answer;
    bool expect_block;
    uint8_t expect_kind;
  };
  const Case cases[] = {
      {"no hook", false, false, nullptr, true, kyr::kKindHeap},
      {"hook answers 0: C heap", true, true, nullptr, true, kyr::kKindHeap},
      {"hook answers -1: fail", true, true, KYR_ALLOC_FAIL, false, 0},
      {"hook answers an address", true, false, nullptr, true, kyr::kKindHook},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HookLog log;
    g_logA = &log;
    log.use_answer = c.use_answer;
    log.answer = c.answer;
    KYRSetMemory(c.install ? AllocA : nullptr, c.install ? FreeA : nullptr);
    void *p = kyrmalloc(100);
    if (c.install) {
      ASSERT_EQ(log.alloc_sizes.size(), 1u);
      EXPECT_EQ(log.alloc_sizes[0], 164u);
    }
    EXPECT_EQ(p != nullptr, c.expect_block);
    if (!p) continue;
    EXPECT_EQ(static_cast<unsigned char *>(p)[kyr::kBlockKindByte], c.expect_kind);
    std::memset(p, 0xAB, 100);
    // Read before kyrfree, since the offset byte belongs to the block being released.
    unsigned char *raw = Raw(p);
    kyrfree(p);
    if (c.expect_kind == kyr::kKindHook) {
      ASSERT_EQ(log.freed.size(), 1u);
      EXPECT_EQ(log.freed[0], raw);
    } else {
      EXPECT_TRUE(log.freed.empty());  // heap blocks go back to free(), not the hook
    }
    KYRSetMemory(nullptr, nullptr);
  }
}

// Changing hooks must not redirect live blocks: p is released after the B pair is installed and
// still has to reach FreeA.
TEST_F(MemoryTest, BlockFreedThroughTheHooksItWasMadeWith) {
  KYRSetMemory(AllocA, FreeA);
  void *p = kyrmalloc(10);
  KYRSetMemory(AllocB, FreeB);
  void *q = kyrmalloc(10);
  kyrfree(p);
  kyrfree(q);
  EXPECT_EQ(a_.freed.size(), 1u);
  EXPECT_EQ(b_.freed.size(), 1u);
}

TEST_F(MemoryTest, AlignmentAndOffsetByteOverASweep) {
  std::vector<void *> blocks;
  // Steps of 7 visit every remainder modulo 32, and keeping the blocks live until the end varies
  // the raw addresses.
  for (uint32_t n = 1; n <= 4099; n += 7) {
    auto *p = static_cast<unsigned char *>(kyrmalloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_GE(p[kyr::kBlockOffsetByte], 33);
    EXPECT_LE(p[kyr::kBlockOffsetByte], 64);
    std::memset(p, 0x5A, n);  // the whole request is usable (ASan checks)
    blocks.push_back(p);
  }
  for (void *p : blocks) kyrfree(p);
  kyrfree(nullptr);
}

TEST(GroupAllocTest, StaggerWorkedExample) {
  kyr::GroupAlloc g;
  unsigned char *a = nullptr, *b = nullptr, *c = nullptr;
  EXPECT_EQ(g.Add(&a, 100), 0u);
  EXPECT_EQ(g.Total(), 1056u);
  EXPECT_EQ(g.Add(&b, 100), 1u);
  EXPECT_EQ(g.Total(), 2144u);
  EXPECT_EQ(g.Add(&c, 10), 2u);
  EXPECT_EQ(g.Total(), 2272u);
  auto *block = static_cast<unsigned char *>(g.Commit(40));
  ASSERT_NE(block, nullptr);
  // A slot lands at the rounded header plus the total before its Add: header 40 rounds to 64, so b
  // is at 64 + 1056. Equal sizes need not add equal amounts: the two requests of 100 add 1056 and
  // then 1088.
  EXPECT_EQ(a, block + 64);
  EXPECT_EQ(b, block + 64 + 1056);
  EXPECT_EQ(c, block + 64 + 2144);
  EXPECT_EQ(g.Total(), 0u);
  std::memset(block, 0, 64 + 2272);
  kyrfree(block);
}

TEST(GroupAllocTest, EmptyCommitGivesTheRoundedHeader) {
  kyr::GroupAlloc g;
  auto *block = static_cast<unsigned char *>(g.Commit(1));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, 32);
  kyrfree(block);
}

TEST_F(MemoryTest, TablesGrowPast32And64) {
  KYRSetMemory(AllocA, FreeA);
  {
    kyr::GroupAlloc g;
    // The registry keeps slot addresses until Commit, so the vector is sized up front and must not
    // reallocate.
    std::vector<void *> slots(129);
    for (int i = 0; i < 32; ++i) g.Add(&slots[i], 8);
    EXPECT_TRUE(a_.alloc_sizes.empty());
    g.Add(&slots[32], 8);  // 33rd: grows to 64, static tables are not freed
    EXPECT_EQ(g.Capacity(), 64u);
    EXPECT_EQ(a_.alloc_sizes.size(), 1u);
    EXPECT_TRUE(a_.freed.empty());
    for (int i = 33; i < 65; ++i) g.Add(&slots[i], 8);  // 65th: grows to 128
    EXPECT_EQ(g.Capacity(), 128u);
    EXPECT_EQ(a_.alloc_sizes.size(), 2u);
    EXPECT_EQ(a_.freed.size(), 1u);
    void *block = g.Commit(0);
    ASSERT_NE(block, nullptr);
    for (int i = 1; i < 65; ++i) EXPECT_GT(slots[i], slots[i - 1]);
    kyrfree(block);
  }
}

TEST_F(MemoryTest, FailedCommitTouchesNoSlotAndEmptiesTheRegistry) {
  kyr::GroupAlloc g;
  void *sentinel = reinterpret_cast<void *>(0x1234);
  void *p = sentinel;
  g.Add(&p, 1000);
  KYRSetMemory(AllocA, FreeA);
  a_.use_answer = true;
  a_.answer = KYR_ALLOC_FAIL;
  EXPECT_EQ(g.Commit(0), nullptr);
  EXPECT_EQ(p, sentinel);
  EXPECT_EQ(g.Total(), 0u);
  KYRSetMemory(nullptr, nullptr);
  // If the failed commit had kept its entry, this one would overwrite p, which the sentinel check
  // would show.
  void *block = g.Commit(32);  // the registry is empty again and usable
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(p, sentinel);
  kyrfree(block);
}

// A wrapped total would yield a small block with slots pointing past its end. Two requests of
// 0x80000000 sum to 2^32, which 32 bits hold as 0.
TEST(GroupAllocTest, SizesPast32BitsFailInsteadOfWrapping) {
  struct Case {
    std::vector<uint32_t> sizes;
    uint32_t header;
  };
  const Case cases[] = {
      {{0xFFFFFFFFu}, 0},                  // rounding wraps
      {{0x80000000u, 0x80000000u}, 0},     // total wraps
      {{0xFFFFF000u}, 0x2000},             // total plus header wraps
      {{0x7FFFFFE0u, 0x7FFFFFE0u}, 64},    // total + header + slack wraps
  };
  for (const Case &c : cases) {
    kyr::GroupAlloc g;
    std::vector<void *> slots(c.sizes.size(), nullptr);
    for (size_t i = 0; i < c.sizes.size(); ++i) g.Add(&slots[i], c.sizes[i]);
    EXPECT_EQ(g.Commit(c.header), nullptr);
    for (void *s : slots) EXPECT_EQ(s, nullptr);
    void *ok = nullptr;
    g.Add(&ok, 16);  // a failure does not outlive its commit
    void *block = g.Commit(0);
    EXPECT_NE(block, nullptr);
    EXPECT_NE(ok, nullptr);
    kyrfree(block);
  }
}

TEST_F(MemoryTest, FailedTableGrowthFailsTheCommit) {
  kyr::GroupAlloc g;
  std::vector<void *> slots(40, nullptr);
  for (int i = 0; i < 32; ++i) g.Add(&slots[i], 8);
  KYRSetMemory(AllocA, FreeA);
  a_.use_answer = true;
  a_.answer = KYR_ALLOC_FAIL;
  g.Add(&slots[32], 8);
  EXPECT_TRUE(g.Failed());
  // With the failing hook gone, a null commit has to come from the remembered growth failure.
  KYRSetMemory(nullptr, nullptr);
  EXPECT_EQ(g.Commit(0), nullptr);
  for (void *s : slots) EXPECT_EQ(s, nullptr);
}

TEST(GroupAllocTest, GlobalEntryPoints) {
  void *p = nullptr;
  // These calls share one registry, so 1056 is reached only if nothing was left pending before.
  EXPECT_EQ(GroupAllocAdd(&p, 100), 0u);
  EXPECT_EQ(GroupAllocTotal(), 1056u);
  void *block = GroupAllocCommit(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(p, block);
  EXPECT_EQ(GroupAllocTotal(), 0u);
  kyrfree(block);
}

}  // namespace
