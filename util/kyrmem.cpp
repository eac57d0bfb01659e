#include "util/kyrmem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The hooks are published as one immutable pair, so that a concurrent
// kyrmalloc never allocates with one pair and records another's free.
// Earlier pairs stay reachable through `previous` and are never freed: a
// reader may still be looking at one.
struct HookPair {
  KYRAllocFunc alloc_fn;
  KYRFreeFunc free_fn;
  const HookPair *previous;
};

std::atomic<const HookPair *> g_hooks{nullptr};

}  // namespace

KYR_API void KYRSetMemory(KYRAllocFunc alloc_fn, KYRFreeFunc free_fn) {
  const HookPair *old = g_hooks.load(std::memory_order_acquire);
  auto *pair = static_cast<HookPair *>(std::malloc(sizeof(HookPair)));
  if (!pair) return;  // keep the old pair rather than publish half of one
  pair->alloc_fn = alloc_fn;
  pair->free_fn = free_fn;
  pair->previous = old;
  while (!g_hooks.compare_exchange_weak(pair->previous, pair, std::memory_order_acq_rel)) {
  }
}

KYR_API void *kyrmalloc(uint32_t n) {
  if (n == 0 || n > UINT32_MAX - 64) return nullptr;  // n + 64 must fit
  const HookPair *hooks = g_hooks.load(std::memory_order_acquire);
  unsigned char *raw = nullptr;
  uint8_t kind = kyr::kKindHeap;
  if (hooks && hooks->alloc_fn) {
    void *answer = hooks->alloc_fn(n + 64);
    if (answer == KYR_ALLOC_FAIL) return nullptr;
    if (answer) {
      raw = static_cast<unsigned char *>(answer);
      kind = kyr::kKindHook;
    }
  }
  if (!raw) {
    raw = static_cast<unsigned char *>(std::malloc(size_t{n} + 64));
    if (!raw) return nullptr;
  }
  const uint8_t offset = static_cast<uint8_t>(64 - (reinterpret_cast<uintptr_t>(raw) % 32));
  unsigned char *p = raw + offset;
  p[kyr::kBlockOffsetByte] = offset;
  p[kyr::kBlockKindByte] = kind;
  if (kind == kyr::kKindHook) {
    KYRFreeFunc f = hooks->free_fn;
    std::memcpy(p + kyr::kBlockFreeFnOffset, &f, sizeof f);
  }
  return p;
}

KYR_API void kyrfree(void *block) {
  if (!block) return;
  auto *p = static_cast<unsigned char *>(block);
  unsigned char *raw = p - p[kyr::kBlockOffsetByte];
  if (p[kyr::kBlockKindByte] == kyr::kKindHook) {
    KYRFreeFunc f;
    std::memcpy(&f, p + kyr::kBlockFreeFnOffset, sizeof f);
    if (f) f(raw);
  } else {
    std::free(raw);
  }
}

namespace kyr {

GroupAlloc::~GroupAlloc() {
  if (slots_ != static_slots_) kyrfree(slots_);
}

uint32_t GroupAlloc::Add(void **slot, uint32_t n) {
  if (count_ == capacity_) {
    const uint64_t new_capacity = uint64_t{capacity_} * 2;
    const uint64_t bytes = new_capacity * (sizeof(void **) + sizeof(uint32_t));
    void *block = bytes <= UINT32_MAX ? kyrmalloc(static_cast<uint32_t>(bytes)) : nullptr;
    if (!block) {
      // Nothing can be registered any more; the commit will answer null.
      failed_ = true;
      return count_;
    }
    auto *new_slots = static_cast<void ***>(block);
    auto *new_sizes = reinterpret_cast<uint32_t *>(new_slots + new_capacity);
    std::memcpy(new_slots, slots_, capacity_ * sizeof(void **));
    std::memcpy(new_sizes, sizes_, capacity_ * sizeof(uint32_t));
    if (slots_ != static_slots_) kyrfree(slots_);
    slots_ = new_slots;
    sizes_ = new_sizes;
    capacity_ = static_cast<uint32_t>(new_capacity);
  }
  const uint64_t rounded = (uint64_t{n} + 31) & ~uint64_t{31};
  // The difference wraps in 32 bits on purpose; mod 32 keeps its low bits.
  const uint32_t stagger =
      ((static_cast<uint32_t>(total_ / 32) - static_cast<uint32_t>(rounded / 32) + 1) % 32) * 32;
  const uint64_t size = rounded + stagger;
  total_ += size;
  if (size > UINT32_MAX || total_ > UINT32_MAX) failed_ = true;
  sizes_[count_] = static_cast<uint32_t>(size);
  slots_[count_] = slot;
  return count_++;
}

void *GroupAlloc::Commit(uint32_t h) {
  const uint64_t header = (uint64_t{h} + 31) & ~uint64_t{31};
  const uint64_t bytes = total_ + header;
  void *block = nullptr;
  if (!failed_ && bytes <= UINT32_MAX) block = kyrmalloc(static_cast<uint32_t>(bytes));
  if (block) {
    auto *address = static_cast<unsigned char *>(block) + header;
    for (uint32_t i = 0; i < count_; ++i) {
      *slots_[i] = address;
      address += sizes_[i];
    }
  }
  Reset();
  return block;
}

void GroupAlloc::Reset() {
  count_ = 0;
  total_ = 0;
  failed_ = false;
}

GroupAlloc &GlobalGroupAlloc() {
  // Never destroyed: its grown tables live to process exit.
  static GroupAlloc *registry = new GroupAlloc;
  return *registry;
}

}  // namespace kyr

uint32_t GroupAllocAdd(void **slot, uint32_t bytes) { return kyr::GlobalGroupAlloc().Add(slot, bytes); }
uint32_t GroupAllocTotal(void) { return kyr::GlobalGroupAlloc().Total(); }
void *GroupAllocCommit(uint32_t header_bytes) { return kyr::GlobalGroupAlloc().Commit(header_bytes); }
