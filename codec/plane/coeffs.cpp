#include "codec/plane/coeffs.h"

#include "codec/plane/quant.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using kyr::BitReader;
using kyr::kCoeffOrder;

namespace {

// The coding list: single-byte entries (coding index x 4 + mode, 0 = empty)
// with room for 64 entries in front of the six initial ones and 64 behind.
// Every coding index enters a group once, so neither side can outgrow that.
enum Mode : uint8_t { kTree = 0, kQuad = 1, kGroup = 2, kSingle = 3 };

struct CodingList {
  uint8_t e[136];
  unsigned front = 64, back = 64;
  void PushBack(unsigned index, Mode m) { e[back++] = static_cast<uint8_t>(index * 4 + m); }
  void PushFront(unsigned index, Mode m) { e[--front] = static_cast<uint8_t>(index * 4 + m); }
};

// Walks one bit plane over the list (the back may grow during the walk;
// entries put in front are left for the next plane). `value(j)` reads a
// newly significant coding index j and answers false to stop the reader.
template <typename Value>
bool WalkPass(CodingList &list, BitReader &br, Value &&value) {
  auto group = [&](unsigned k) {
    for (unsigned j = k; j < k + 4; ++j) {
      if (br.Bit()) {
        list.PushFront(j, kSingle);
      } else if (!value(j)) {
        return false;
      }
    }
    return true;
  };
  for (unsigned i = list.front; i < list.back; ++i) {
    for (;;) {
      const uint8_t entry = list.e[i];
      if (entry == 0 || !br.Bit()) break;
      const unsigned k = entry >> 2;
      switch (entry & 3) {
        case kTree:
          list.e[i] = static_cast<uint8_t>((k + 4) * 4 + kQuad);
          if (!group(k)) return false;
          continue;  // the same entry again
        case kQuad:
          list.e[i] = static_cast<uint8_t>(k * 4 + kGroup);
          list.PushBack(k + 4, kGroup);
          list.PushBack(k + 8, kGroup);
          list.PushBack(k + 12, kGroup);
          continue;
        case kGroup:
          list.e[i] = 0;
          if (!group(k)) return false;
          break;
        default:  // kSingle
          list.e[i] = 0;
          if (!value(k)) return false;
          break;
      }
      break;
    }
  }
  return true;
}

// Zeros positions 1-63, keeping the DC. Plain vector stores: compilers turn
// a memset of this size into a slow string instruction.
inline void ClearAC(int16_t coeffs[64]) {
#if defined(__SSE2__)
  const __m128i first = _mm_cvtsi32_si128(static_cast<uint16_t>(coeffs[0]));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs), first);
  __m128i *const rows = reinterpret_cast<__m128i *>(coeffs);
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(rows + 1, zero);
  _mm_storeu_si128(rows + 2, zero);
  _mm_storeu_si128(rows + 3, zero);
  _mm_storeu_si128(rows + 4, zero);
  _mm_storeu_si128(rows + 5, zero);
  _mm_storeu_si128(rows + 6, zero);
  _mm_storeu_si128(rows + 7, zero);
#else
  const int16_t dc = coeffs[0];
  std::memset(coeffs, 0, 64 * sizeof(int16_t));
  coeffs[0] = dc;
#endif
}

}  // namespace

// The coefficient reader walks the same coding list as WalkPass, kept in two
// parts for speed: the indexes put in front (all single ones, in visiting
// order, compacted as they are read) and the rest (at most 15 entries). The
// single indexes, which take most of the bits, are read without branches.
bool VexoReadDCTCoeffs(int16_t coeffs[64], BitReader &reader) {
  // A local copy keeps the bit buffer in registers: the list's byte stores
  // could otherwise alias it.
  BitReader br = reader;
  struct WriteBack {
    BitReader &to, &from;
    ~WriteBack() { to = from; }
  } write_back{reader, br};
  ClearAC(coeffs);
  const unsigned planes = br.Bits(4);
  if (planes == 0) return false;

  // Single indexes in front, visited from `head` up; the ones put in front
  // during a pass go below `head`, the latest first.
  uint8_t front[128];
  unsigned head = 64, front_count = 0;
  uint8_t rest[16] = {4 * 4 + kTree, 24 * 4 + kTree, 44 * 4 + kTree,
                      1 * 4 + kSingle, 2 * 4 + kSingle, 3 * 4 + kSingle};
  unsigned rest_count = 6;
  bool emptied = false;
  unsigned any = 0;

  for (int b = static_cast<int>(planes) - 1; b >= 0; --b) {
    const unsigned ub = static_cast<unsigned>(b);
    const uint32_t low_mask = (1u << ub) - 1, top = 1u << ub;
    // Peeks: bit 0 the flag, bits 1..b the magnitude's low bits, then the sign.
    auto value = [&](uint32_t bits) __attribute__((always_inline)) {
      const int32_t magnitude = static_cast<int32_t>(((bits >> 1) & low_mask) | top);
      const int32_t negative = -static_cast<int32_t>((bits >> (ub + 1)) & 1);
      return static_cast<int16_t>((magnitude ^ negative) - negative);
    };
    // Most single indexes stay insignificant: skip runs of 0 bits at once.
    uint8_t *const singles = front + head;
    unsigned kept = 0;
    for (unsigned i = 0; i < front_count;) {
      const unsigned m = front_count - i < 32 ? front_count - i : 32;
      const uint32_t bits = br.Peek(m);
      const unsigned zeros = bits ? static_cast<unsigned>(__builtin_ctz(bits)) : m;
      if (kept != i)
        for (unsigned n = 0; n < zeros; ++n) singles[kept + n] = singles[i + n];
      kept += zeros;
      i += zeros;
      if (!bits) {
        br.Skip(m);
        continue;
      }
      br.Skip(zeros + 1);
      coeffs[kCoeffOrder[singles[i]]] = value(br.Peek(ub + 1) << 1 | 1);
      br.Skip(ub + 1);
      ++i;
      any = 1;
    }
    front_count = kept;

    auto group = [&](unsigned k) __attribute__((always_inline)) {
      for (unsigned j = k; j < k + 4; ++j) {
        const uint32_t bits = br.Peek(ub + 2);
        const uint32_t deferred = bits & 1;
        const int16_t v = value(bits);
        coeffs[kCoeffOrder[j]] = static_cast<int16_t>(v & (static_cast<int16_t>(deferred) - 1));
        br.Skip(1 + (deferred ^ 1) * (ub + 1));
        front[head - 1] = static_cast<uint8_t>(j);  // kept only when deferred
        head -= deferred;
        front_count += deferred;
        any |= deferred ^ 1;
      }
    };
    // The rest is kept compact too, so that runs of entries answering 0 are
    // passed a word at a time; a fired entry is read again while it opens.
    for (unsigned i = 0; i < rest_count;) {
      const unsigned m = rest_count - i < 32 ? rest_count - i : 32;
      const uint32_t bits = br.Peek(m);
      if (!bits) {
        br.Skip(m);
        i += m;
        continue;
      }
      const unsigned zeros = static_cast<unsigned>(__builtin_ctz(bits));
      br.Skip(zeros + 1);
      i += zeros;
      for (;;) {
        const uint8_t entry = rest[i];
        const unsigned k = entry >> 2;
        const unsigned mode = entry & 3;
        if (mode == kTree) {
          rest[i] = static_cast<uint8_t>((k + 4) * 4 + kQuad);
          group(k);
          if (br.Bit()) continue;
          break;
        }
        if (mode == kQuad) {
          rest[i] = static_cast<uint8_t>(k * 4 + kGroup);
          rest[rest_count++] = static_cast<uint8_t>((k + 4) * 4 + kGroup);
          rest[rest_count++] = static_cast<uint8_t>((k + 8) * 4 + kGroup);
          rest[rest_count++] = static_cast<uint8_t>((k + 12) * 4 + kGroup);
          if (br.Bit()) continue;
          break;
        }
        rest[i] = 0;
        emptied = true;
        if (mode == kGroup) {
          group(k);
        } else {
          coeffs[kCoeffOrder[k]] = value(br.Peek(ub + 1) << 1 | 1);
          br.Skip(ub + 1);
          any = 1;
        }
        break;
      }
      ++i;
    }
    if (emptied) {
      unsigned live = 0;
      for (unsigned i = 0; i < rest_count; ++i) {  // without branches on the entries
        rest[live] = rest[i];
        live += rest[i] != 0;
      }
      rest_count = live;
      emptied = false;
    }
  }
  return any != 0;
}

void VexoReadResidue(int8_t residue[64], BitReader &reader, uint32_t count) {
  BitReader br = reader;
  struct WriteBack {
    BitReader &to, &from;
    ~WriteBack() { to = from; }
  } write_back{reader, br};
  std::memset(residue, 0, 64);
  CodingList list;
  list.PushBack(4, kTree);
  list.PushBack(24, kTree);
  list.PushBack(44, kTree);
  list.PushBack(0, kGroup);
  uint8_t nonzero[64];
  unsigned nonzero_count = 0;
  uint32_t applied = 0;
  const uint32_t stop = count + 1;
  const unsigned s = br.Bits(3);
  int8_t mask = static_cast<int8_t>(static_cast<uint8_t>(1u << s));
  for (unsigned pass = 0; pass <= s; ++pass, mask = static_cast<int8_t>(mask >> 1)) {
    for (unsigned i = 0; i < nonzero_count; ++i) {
      if (!br.Bit()) continue;
      int8_t &v = residue[nonzero[i]];
      v = static_cast<int8_t>(v >= 0 ? v + mask : v - mask);
      if (++applied == stop) return;
    }
    const bool go_on = WalkPass(list, br, [&](unsigned j) {
      residue[j] = static_cast<int8_t>(br.Bit() ? -mask : mask);
      if (nonzero_count < 64) nonzero[nonzero_count++] = static_cast<uint8_t>(j);
      return ++applied != stop;
    });
    if (!go_on) return;
  }
}

void VexoApplyResidue(uint32_t count, ptrdiff_t pitch, BitReader &br, const uint8_t *pred,
                      ptrdiff_t pred_pitch, uint8_t *dst) {
  struct Inverse {
    uint8_t index[64];
    Inverse() {
      for (int k = 0; k < 64; ++k) index[kCoeffOrder[k]] = static_cast<uint8_t>(k);
    }
  };
  static const Inverse inverse_order;
  const uint8_t *inverse = inverse_order.index;
  int8_t residue[64];
  VexoReadResidue(residue, br, count);
  for (int y = 0; y < 8; ++y, pred += pred_pitch, dst += pitch)
    for (int x = 0; x < 8; ++x)
      dst[x] = static_cast<uint8_t>(pred[x] + static_cast<uint8_t>(residue[inverse[y * 8 + x]]));
}
