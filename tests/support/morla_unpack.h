// A tree memory unpacked from a tree block the way the file layer does it:
// the block at byte 4096 of an exactly sized scratch, the tree memory left
// with whatever the allocation held (filled with a pattern here).
#pragma once

#include "morlane/decoder.h"
#include "morlane/trees.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyrtest {

struct UnpackedTrees {
  std::vector<uint32_t> memory;  // 4-byte aligned
  bool ok = false;

  kyr::MorlaTrees *Trees() { return reinterpret_cast<kyr::MorlaTrees *>(memory.data()); }

  // The scratch after the block holds `fill`, which the reader must never
  // see; the tree memory starts as words of `garbage`.
  UnpackedTrees(const std::vector<uint8_t> &block, const std::array<uint32_t, 4> &size,
                uint8_t fill = 0xFF, uint32_t garbage = 0xA5A5A5A5u) {
    const size_t bytes = kyr::MorlaTreesBytes(size[0], size[1], size[2], size[3]);
    memory.assign(std::max<size_t>(bytes, sizeof(kyr::MorlaTrees)) / 4, garbage);
    std::vector<uint8_t> scratch(std::max(kyr::kMorlaScratchMin, (block.size() + 4096 + 3) / 4 * 4), fill);
    std::copy(block.begin(), block.end(), scratch.begin() + kyr::kMorlaTreeBlockOffset);
    ok = MorlaUnpackTrees(scratch.data(), Trees(), size[0], size[1], size[2], size[3],
                          static_cast<uint32_t>(block.size()));
  }

  // The value whose leaf word the cache slot k of a tree holds.
  uint32_t Slot(int tree, int k) {
    uint32_t w;
    std::memcpy(&w, Trees()->Base() + Trees()->escapes[tree].slot[k], 4);
    return w >> 16;
  }
};

}  // namespace kyrtest
