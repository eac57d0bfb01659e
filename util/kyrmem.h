// Internal side of the memory hooks: the grouped allocator.
#pragma once

#include "kyrcommon.h"

#include <cstdint>

namespace kyr {

// Registers pieces one by one, then hands all of them out of one kyrmalloc
// block whose first bytes are the caller's header. Not locked: one
// register-and-commit sequence at a time per instance. Encoders running on
// several threads each use a local instance.
class GroupAlloc {
 public:
  static constexpr uint32_t kStaticSlots = 32;

  GroupAlloc() = default;
  ~GroupAlloc();
  GroupAlloc(const GroupAlloc &) = delete;
  GroupAlloc &operator=(const GroupAlloc &) = delete;

  // Index of the registration. Once a registration cannot be honoured (sizes
  // that pass 32 bits, a table growth that failed) the registry is failed:
  // the next commit answers null and empties it.
  uint32_t Add(void **slot, uint32_t bytes);
  template <typename T>
  uint32_t Add(T **slot, uint32_t bytes) {
    return Add(reinterpret_cast<void **>(slot), bytes);
  }
  uint32_t Total() const { return static_cast<uint32_t>(total_); }
  void *Commit(uint32_t header_bytes);

  uint32_t Capacity() const { return capacity_; }
  bool Failed() const { return failed_; }

 private:
  void Reset();

  void **static_slots_[kStaticSlots] = {};
  uint32_t static_sizes_[kStaticSlots] = {};
  void ***slots_ = static_slots_;
  uint32_t *sizes_ = static_sizes_;
  uint32_t capacity_ = kStaticSlots;
  uint32_t count_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
};

// The deliverable's process-wide registry behind GroupAllocAdd and friends.
GroupAlloc &GlobalGroupAlloc();

// Offsets inside a block's slack (exposed for tests).
constexpr int kBlockOffsetByte = -1;
constexpr int kBlockKindByte = -2;
constexpr int kBlockFreeFnOffset = -16;  // a pointer does not fit in p-8..p-5
constexpr uint8_t kKindHeap = 0;
constexpr uint8_t kKindHook = 3;

}  // namespace kyr

KYR_EXTERN_C uint32_t GroupAllocAdd(void **slot, uint32_t bytes);
KYR_EXTERN_C uint32_t GroupAllocTotal(void);
KYR_EXTERN_C void *GroupAllocCommit(uint32_t header_bytes);
