// Decoding values of the four video trees from a frame's bitstream, with the
// three-entry cache of recent values that each tree's escape leaves stand
// for. Two readers give the same bits: the plain one (32-bit buffer, 16-bit
// refills) and the 64-bit one in the "MMX" role (the bounded BitReader).
// Both give zero bits past the end of the frame data and never read beyond it.
#pragma once

#include "codec/plane/bitreader.h"
#include "morlane/trees.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  uint32_t Peek(unsigned width) {  // width <= 16
    if (count_ < width) {
      buf_ |= Load<2>() << count_;
      count_ += 16;
    }
    return buf_ & ((1u << width) - 1);
  }
  void Skip(unsigned n) {  // only after a Peek of at least n
    buf_ >>= n;
    count_ -= n;
  }
  uint32_t Bit() {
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
  uint32_t Load() {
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

// One tree as the decoders see it during a frame.
struct MorlaTreeState {
  const uint32_t *fast = nullptr;
  uint32_t *slot[3] = {};  // the cache: most recent value's leaf word first
};

struct MorlaDecoderTable;

// The decoding context of one frame, loaded from a file's tree memory by
// MorlaFrameStart; each decode in progress has its own.
struct MorlaDecoder {
  uint8_t *base = nullptr;  // the tree memory
  uint32_t u = 0;
  MorlaTreeState tree[kMorlaTreeCount];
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

// One value: a fast-table lookup of the next W bits, then bit by bit while
// the node is internal; the leaf word (or the word cached in an escape
// leaf) enters the cache unless it repeats the most recent one.
template <MorlaReader R, int kTree>
inline uint32_t MorlaDecodeValue(MorlaDecoder &d) {
  auto &bits = MorlaBits<R>(d);
  MorlaTreeState &t = d.tree[kTree];
  const uint32_t e = t.fast[bits.Peek(kMorlaFastBits[kTree])];
  bits.Skip(e & 0xFF);
  const uint32_t *node = reinterpret_cast<const uint32_t *>(d.base + (e >> 8));
  uint32_t w = *node;
  while ((w & 0xFFFF) == d.u) {
    node += bits.Bit() ? (w >> 16) * 2 : 1;
    w = *node;
  }
  if (w != *t.slot[0]) {
    *t.slot[2] = *t.slot[1];
    *t.slot[1] = *t.slot[0];
    *t.slot[0] = w;
  }
  return w >> 16;
}

// The decoders for one reader, inlined into callers that pick the reader
// once per frame. Two values come back as first | second << 16.
template <MorlaReader R>
struct MorlaDecode {
  static uint32_t Type(MorlaDecoder &d) { return MorlaDecodeValue<R, kMorlaTypeTree>(d); }
  static uint32_t Full(MorlaDecoder &d) {
    const uint32_t first = MorlaDecodeValue<R, kMorlaFullTree>(d);
    return first | MorlaDecodeValue<R, kMorlaFullTree>(d) << 16;
  }
  static uint32_t Pattern(MorlaDecoder &d) {
    const uint32_t colours = MorlaDecodeValue<R, kMorlaColourTree>(d);
    return colours | MorlaDecodeValue<R, kMorlaPatternTree>(d) << 16;
  }
  static uint32_t Bit(MorlaDecoder &d) { return MorlaBits<R>(d).Bit(); }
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
