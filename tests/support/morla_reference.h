// A slow reference decoder of Morlane video: the unpacked trees walked from
// their roots bit by bit (no fast tables), its own recent-value caches, and
// every block written pixel by pixel into a coded-size image of 8-bit
// indexes. The fast decoder must agree with it on any data.
#pragma once

#include "morlane/trees.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyrtest {

class MorlaReference {
 public:
  MorlaReference(const kyr::MorlaTrees &trees, const uint8_t *data, size_t size)
      : trees_(trees), data_(data), size_(size) {}

  // Decodes one frame into `image` (width x coded height); answers the
  // change map's group bytes.
  std::vector<uint8_t> Frame(std::vector<uint8_t> &image, uint32_t width, uint32_t coded, bool mrl4) {
    const uint32_t across = width / 4;
    const uint64_t total = uint64_t{across} * (coded / 4);
    std::vector<uint8_t> changes((total + 15) / 16, 0);
    auto put = [&](uint64_t block, int r, int c, uint32_t v) {
      image[(block / across * 4 + r) * width + block % across * 4 + c] = static_cast<uint8_t>(v);
    };
    for (uint64_t b = 0; b < total;) {
      const uint32_t type = Value(kyr::kMorlaTypeTree);
      const uint32_t index = type >> 2 & 63;
      const uint64_t run = std::min<uint64_t>(index < 59 ? index + 1 : 128u << (index - 59), total - b);
      const uint32_t kind = type & 3;
      int mode = 0;
      if (kind == 1 && mrl4) mode = Bit() ? 1 : Bit() ? 2 : 0;
      for (uint64_t i = 0; i < run; ++i, ++b) {
        if (kind != 2) changes[b / 16] = 1;
        if (kind == 2) continue;
        if (kind == 3) {
          for (int p = 0; p < 16; ++p) put(b, p / 4, p % 4, type >> 8 & 0xFF);
        } else if (kind == 0) {
          const uint32_t colours = Value(kyr::kMorlaColourTree);
          const uint32_t map = Value(kyr::kMorlaPatternTree);
          for (int p = 0; p < 16; ++p) put(b, p / 4, p % 4, (map >> p & 1) ? colours >> 8 : colours & 0xFF);
        } else {
          const int pairs = mode == 1 ? 1 : mode == 2 ? 2 : 4;
          uint32_t f[8];
          for (int k = 0; k < 2 * pairs; ++k) f[k] = Value(kyr::kMorlaFullTree);
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
              uint32_t v;
              if (mode == 1) {
                v = (r < 2 ? f[0] : f[1]) >> (c < 2 ? 0 : 8) & 0xFF;
              } else {
                const int row = mode == 2 ? r / 2 : r;
                const uint32_t f1 = f[2 * row], f2 = f[2 * row + 1];
                v = c == 0 ? f2 & 0xFF : c == 1 ? f2 >> 8 : c == 2 ? f1 & 0xFF : f1 >> 8;
              }
              put(b, r, c, v);
            }
        }
      }
    }
    return changes;
  }

 private:
  uint32_t Bit() {
    const uint64_t at = bit_++;
    return at / 8 < size_ ? data_[at / 8] >> (at % 8) & 1 : 0;
  }

  uint32_t Word(uint32_t offset) const {
    uint32_t w;
    std::memcpy(&w, trees_.Base() + offset, 4);
    return w;
  }

  // From the root, a bit per internal node; an escape leaf stands for the
  // value cached in its slot.
  uint32_t Value(int tree) {
    uint32_t at = trees_.NodesOffset(tree);
    const kyr::MorlaEscapes &e = trees_.escapes[tree];
    uint32_t leaf;
    for (;;) {
      const int slot = at == e.slot[0] ? 0 : at == e.slot[1] ? 1 : at == e.slot[2] ? 2 : -1;
      if (slot >= 0) {
        leaf = cache_[tree][slot];
        break;
      }
      const uint32_t w = Word(at);
      if ((w & 0xFFFF) != trees_.u) {
        leaf = w;
        break;
      }
      at += Bit() ? (w >> 16) * 8 : 4;
    }
    auto &c = cache_[tree];
    if (leaf != c[0]) c[2] = c[1], c[1] = c[0], c[0] = leaf;
    return leaf >> 16;
  }

  const kyr::MorlaTrees &trees_;
  const uint8_t *data_;
  size_t size_;
  uint64_t bit_ = 0;
  std::array<std::array<uint32_t, 3>, 4> cache_{};
};

}  // namespace kyrtest
