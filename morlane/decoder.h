// Decoding values of the four video trees from a frame's bitstream, with the
// three-entry cache of recent values that each tree's escape leaves stand
// for. Two readers give the same bits: the plain one (32-bit buffer, 16-bit
// refills) and the 64-bit one in the "MMX" role (the bounded BitReader).
// Both give zero bits past the end of the frame data and never read beyond it.
#pragma once

#include "codec/plane/bitreader.h"
#include "morlane/trees.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kyr {

enum class MorlaReader : uint8_t { kPlain, kMMX };

// 32-bit buffer: before a lookup, 16 more bits when fewer than the table's
// width remain; a single bit reloads 32 bits when the buffer is empty.
class MorlaPlainReader {
 public:
  void Start(const uint8_t *data, size_t size) {
    next_ = data;
    end_ = data + size;
    buf_ = Load<4>();
    count_ = 32;
  }
  __attribute__((always_inline)) uint32_t Peek(unsigned width) {  // width <= 16
    if (count_ < width) {
      buf_ |= Load<2>() << count_;
      count_ += 16;
    }
    return buf_ & ((1u << width) - 1);
  }
  __attribute__((always_inline)) void Skip(unsigned n) {  // only after a Peek of at least n
    buf_ >>= n;
    count_ -= n;
  }
  __attribute__((always_inline)) uint32_t Bit() {
    if (count_ == 0) {
      buf_ = Load<4>();
      count_ = 32;
    }
    const uint32_t b = buf_ & 1;
    buf_ >>= 1;
    --count_;
    return b;
  }

 private:
  template <unsigned kBytes>
  __attribute__((always_inline)) uint32_t Load() {
    const size_t left = static_cast<size_t>(end_ - next_);
    uint32_t v = 0;
    if (left >= kBytes) {
      std::memcpy(&v, next_, kBytes);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      v = __builtin_bswap32(v);
#endif
      next_ += kBytes;
      return v;
    }
    for (size_t i = 0; i < left; ++i) v |= static_cast<uint32_t>(next_[i]) << (8 * i);
    next_ = end_;
    return v;
  }

  const uint8_t *next_ = nullptr;
  const uint8_t *end_ = nullptr;
  uint32_t buf_ = 0;
  unsigned count_ = 0;
};

// One tree's cache as the decoders see it during a frame: the most recent
// value's leaf word first.
struct MorlaTreeState {
  uint32_t *slot[3] = {};
};

struct MorlaDecoderTable;

// The decoding context of one frame, loaded from a file's tree memory by
// MorlaFrameStart; each decode in progress has its own.
struct MorlaDecoder {
  uint8_t *base = nullptr;  // the tree memory
  uint32_t u = 0;
  uint32_t long_delta = 0;  // from a node to its long-code table
  std::array<MorlaTreeState, kMorlaTreeCount> tree;
  const MorlaDecoderTable *ops = nullptr;
  MorlaPlainReader plain;
  BitReader wide;
};

template <MorlaReader R>
inline auto &MorlaBits(MorlaDecoder &d) {
  if constexpr (R == MorlaReader::kPlain)
    return d.plain;
  else
    return d.wide;
}

// The value decoders over a context, for one reader. A frame decoder's
// block loop takes a working copy of the reader (kCopy): its state then
// lives in this local object (in registers once inlined), where the cache's
// stores into the tree memory cannot alias it, and the context gets it back
// when the object goes away. A single call through the decoder table works
// on the context's reader and slot addresses in place, which saves copying
// them in and out.
template <MorlaReader R, bool kCopy = true>
class MorlaValues {
  using Bits = std::conditional_t<R == MorlaReader::kPlain, MorlaPlainReader, BitReader>;
  using Trees = std::array<MorlaTreeState, kMorlaTreeCount>;

 public:
  explicit MorlaValues(MorlaDecoder &d) : d_(d), bits_(MorlaBits<R>(d)), base_(d.base), u_(d.u), long_delta_(d.long_delta), tree_(d.tree) {}
  ~MorlaValues() {
    if constexpr (kCopy) MorlaBits<R>(d_) = bits_;
  }
  MorlaValues(const MorlaValues &) = delete;
  MorlaValues &operator=(const MorlaValues &) = delete;

  __attribute__((always_inline)) uint32_t Type() { return Value<kMorlaTypeTree>(); }
  // Two values come back as first | second << 16.
  // The 64-bit reader fills its buffer once for a full block's pair: 32 bits
  // hold a first code of up to W + k bits and the second's W, and a first
  // code walked past those leaves W buffered. (A colour and pattern pair keeps
  // a test for each: with their shorter codes the fill's longer way to the
  // first lookup costs more than the tests save.)
  __attribute__((always_inline)) uint32_t Full() {
    static_assert(2 * kMorlaFastBits[kMorlaFullTree] + kMorlaLongBitsMax <= 32);
    if constexpr (R == MorlaReader::kMMX) {
      bits_.Fill();
      const uint32_t first = Value<kMorlaFullTree, true>();
      return first | Value<kMorlaFullTree, true>() << 16;
    }
    const uint32_t first = Value<kMorlaFullTree>();
    return first | Value<kMorlaFullTree>() << 16;
  }
  __attribute__((always_inline)) uint32_t Pattern() {
    const uint32_t colours = Value<kMorlaColourTree>();
    return colours | Value<kMorlaPatternTree>() << 16;
  }
  __attribute__((always_inline)) uint32_t Bit() { return bits_.Bit(); }

 private:
  // A fast-table lookup of the next W bits, for a longer code a lookup in
  // the reached node's table, then bit by bit while the node is internal;
  // the leaf word (or the word cached in an escape leaf) enters the cache
  // unless it repeats the most recent one. The tables sit at fixed places
  // in the tree memory, so its address is the only pointer they need.
  // kFilled: the W bits are buffered already.
  template <int kTree, bool kFilled = false>
  __attribute__((always_inline)) uint32_t Value() {
    constexpr unsigned kWidth = kMorlaFastBits[kTree];
    constexpr uint32_t kStart = kMorlaFastStart[kTree];
    const MorlaTrees *trees = reinterpret_cast<const MorlaTrees *>(base_);
    uint32_t bits;
    if constexpr (kFilled)
      bits = bits_.PeekFilled(kWidth);
    else
      bits = bits_.Peek(kWidth);
    const uint32_t e = (trees->fast + kStart)[bits];
    const uint32_t target = (trees->target + kStart)[e >> 4].at;
    uint32_t w;
    if (__builtin_expect((e & 0x0F) == kMorlaLongCode, 0)) {
      bits_.Skip(kWidth);
      w = LongCode(target);
    } else {
      bits_.Skip(e & 0x0F);
      w = Word(target);
    }
    const MorlaTreeState &t = tree_[kTree];
    const uint32_t recent = *t.slot[0];
    if (w != recent) {
      *t.slot[2] = *t.slot[1];
      *t.slot[1] = recent;
      *t.slot[0] = w;
    }
    return w >> 16;
  }

  // The node word a target points at.
  __attribute__((always_inline)) uint32_t Word(uint32_t target) const {
    return *reinterpret_cast<const uint32_t *>(base_ + (target >> 8));
  }

  // A code longer than the fast table, from the internal node its entry
  // reached: that node's table of its next k bits (their mask in the
  // target, so no wait for the node's word), then bit by bit past those.
  __attribute__((always_inline)) uint32_t LongCode(uint32_t target) {
    const uint32_t *next = reinterpret_cast<const uint32_t *>(base_ + long_delta_ + (target >> 8));
    uint32_t e = next[bits_.Peek(kMorlaLongBitsMax) & (target & 0xFF)];
    bits_.Skip(e & 0xFF);
    const uint32_t *node = reinterpret_cast<const uint32_t *>(base_ + (e >> 8));
    uint32_t w = *node;
    if constexpr (R == MorlaReader::kMMX) {
      // Walks the buffered bits without a refill check per bit.
      if ((w & 0xFFFF) == u_) {
        uint32_t ahead = bits_.Peek(32);
        unsigned used = 0;
        do {
          node += (ahead & 1) ? (w >> 16) * 2 : 1;
          ahead >>= 1;
          w = *node;
          if (++used == 32) {
            bits_.Skip(32);
            ahead = bits_.Peek(32);
            used = 0;
          }
        } while ((w & 0xFFFF) == u_);
        bits_.Skip(used);
        bits_.Peek(kMorlaFastBits[kMorlaFullTree]);  // what a pair's second value takes untested
      }
    } else {
      while ((w & 0xFFFF) == u_) {
        node += bits_.Bit() ? (w >> 16) * 2 : 1;
        w = *node;
      }
    }
    return w;
  }

  MorlaDecoder &d_;
  std::conditional_t<kCopy, Bits, Bits &> bits_;
  const uint8_t *base_;
  uint32_t u_;
  uint32_t long_delta_;
  std::conditional_t<kCopy, Trees, const Trees &> tree_;
};

struct MorlaDecoderTable {
  uint32_t (*type)(MorlaDecoder &);
  uint32_t (*full)(MorlaDecoder &);
  uint32_t (*pattern)(MorlaDecoder &);
  uint32_t (*bit)(MorlaDecoder &);
};

const MorlaDecoderTable &MorlaDecoders(MorlaReader reader);

}  // namespace kyr

// The reader this processor gets: probed once per process (thread-safe);
// the 64-bit reader when the SIMD set is there.
kyr::MorlaReader MorlaTestMMX();

// Starts a frame: installs the file's U, fast tables and cache slots in the
// context, resets every slot to 0 and starts the reader on the frame's video
// data (`size` bytes; nothing beyond them is read).
void MorlaFrameStart(kyr::MorlaDecoder &d, kyr::MorlaTrees &trees, const uint8_t *data, size_t size,
                     kyr::MorlaReader reader = MorlaTestMMX());

// Through the context's decoder table: a block-run descriptor; two pixel
// pairs (first | second << 16); a colour pair and a pixel map
// (colours | map << 16); the next bit of the stream.
uint32_t MorlaDecodeType(kyr::MorlaDecoder &d);
uint32_t MorlaDecodeFull(kyr::MorlaDecoder &d);
uint32_t MorlaDecodePattern(kyr::MorlaDecoder &d);
uint32_t MorlaReadBit(kyr::MorlaDecoder &d);
