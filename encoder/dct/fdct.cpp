#include "encoder/dct/fdct.h"

#include "codec/cpu.h"
#include "codec/plane/coeffs.h"
#include "codec/plane/quant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kyr {
namespace {

const int32_t kIntraRow0[8] = {524288, 377991, 401273, 375470, 524288, 561930, 704551, 1382027};
const int32_t kInterRow0[8] = {524288, 355756, 377668, 396329, 466034, 593149, 815796, 1600242};

struct ForwardTables {
  int32_t intra[16][64];
  int32_t inter[16][64];
  ForwardTables() {
    for (int q = 0; q < 16; ++q)
      for (int p = 0; p < 64; ++p) {
        intra[q][p] = ForwardQuantEntry(kIntraBase, q, p);
        inter[q][p] = ForwardQuantEntry(kInterBase, q, p);
      }
  }
};

const ForwardTables &Tables() {
  static const ForwardTables tables;
  return tables;
}

// Products are taken in 64 bits: edge blocks reach sums whose products
// pass 32 bits.
inline int32_t M(int32_t c, int64_t x) { return static_cast<int32_t>((c * x) >> 11); }

inline void Forward8(int32_t *v, int step) {
  const int64_t s0 = v[0], s1 = v[step], s2 = v[2 * step], s3 = v[3 * step];
  const int64_t s4 = v[4 * step], s5 = v[5 * step], s6 = v[6 * step], s7 = v[7 * step];
  const int64_t a0 = s0 + s7, a1 = s1 + s6, a2 = s2 + s5, a3 = s3 + s4;
  const int64_t d7 = s0 - s7, d6 = s1 - s6, d5 = s2 - s5, d4 = s3 - s4;
  const int64_t t = M(1448, a0 + a1 - a2 - a3);
  const int64_t l = d4 + d5;
  const int64_t r = M(1448, d5 + d6);
  const int64_t u = M(784, l - d7 - d6);
  const int64_t vv = u + M(1108, l);
  const int64_t w = u + M(2676, d7 + d6);
  v[0] = static_cast<int32_t>(a0 + a1 + a2 + a3);
  v[4 * step] = static_cast<int32_t>(a0 + a3 - a1 - a2);
  v[2 * step] = static_cast<int32_t>(a0 - a3 + t);
  v[6 * step] = static_cast<int32_t>(a0 - a3 - t);
  v[step] = static_cast<int32_t>(d7 + r + w);
  v[3 * step] = static_cast<int32_t>(d7 - r - vv);
  v[5 * step] = static_cast<int32_t>(d7 - r + vv);
  v[7 * step] = static_cast<int32_t>(d7 + r - w);
}

template <typename T>
void Forward(const T *in, int32_t out[64]) {
  for (int i = 0; i < 64; ++i) out[i] = 256 * static_cast<int32_t>(in[i]);
  for (int row = 0; row < 8; ++row) Forward8(out + row * 8, 1);
  for (int col = 0; col < 8; ++col) Forward8(out + col, 8);
}

inline unsigned BitLen(uint32_t x) { return x ? 32 - __builtin_clz(x) : 0; }

// The coding list of the bit-plane coders, kept exactly as the reader keeps
// it: single-byte entries (index x 4 + mode, 0 = empty), 64 places in front.
enum Mode : uint8_t { kTree = 0, kQuad = 1, kGroup = 2, kSingle = 3 };

struct CodingList {
  uint8_t e[136];
  unsigned front = 64, back = 64;
  void PushBack(unsigned index, Mode m) { e[back++] = static_cast<uint8_t>(index * 4 + m); }
  void PushFront(unsigned index, Mode m) { e[--front] = static_cast<uint8_t>(index * 4 + m); }
  void Empty(unsigned i) { e[i] = 0; }
};

inline uint64_t RangeMask(unsigned k, unsigned n) {
  const uint64_t m = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  return k >= 64 ? 0 : m << k;
}

// One bit plane: `fresh` marks the coding indexes whose highest set bit is
// this plane's. The sink gets every bit the reader reads (Bit) and every
// newly significant index (Value), in reading order.
template <typename Sink>
void WritePass(CodingList &list, uint64_t fresh, Sink &sink) {
  auto group = [&](unsigned k) {
    for (unsigned j = k; j < k + 4; ++j) {
      if (fresh >> j & 1) {
        sink.Bit(0);
        sink.Value(j);
      } else {
        sink.Bit(1);
        list.PushFront(j, kSingle);
      }
    }
  };
  for (unsigned i = list.front; i < list.back; ++i) {
    for (;;) {
      const uint8_t entry = list.e[i];
      if (entry == 0) break;
      const unsigned k = entry >> 2;
      const unsigned mode = entry & 3;
      static const uint8_t kSpan[4] = {20, 16, 4, 1};
      const bool hit = (fresh & RangeMask(k, kSpan[mode])) != 0;
      sink.Bit(hit);
      if (!hit) break;
      if (mode == kTree) {
        list.e[i] = static_cast<uint8_t>((k + 4) * 4 + kQuad);
        group(k);
        continue;
      }
      if (mode == kQuad) {
        list.e[i] = static_cast<uint8_t>(k * 4 + kGroup);
        list.PushBack(k + 4, kGroup);
        list.PushBack(k + 8, kGroup);
        list.PushBack(k + 12, kGroup);
        continue;
      }
      list.Empty(i);
      if (mode == kGroup)
        group(k);
      else
        sink.Value(k);
      break;
    }
  }
}

// Coefficients 1-63 by coding index: the plane count, then the passes.
template <typename Sink>
void WalkCoeffs(const int16_t coeffs[64], Sink &sink) {
  uint32_t mag[64];
  unsigned top[64];
  unsigned planes = 0;
  mag[0] = 0;
  top[0] = 0;
  for (int k = 1; k < 64; ++k) {
    const int v = coeffs[kCoeffOrder[k]];
    mag[k] = static_cast<uint32_t>(v < 0 ? -v : v);
    top[k] = BitLen(mag[k]);
    if (top[k] > planes) planes = top[k];
  }
  sink.Header(planes);
  if (planes == 0) return;
  uint64_t by_plane[16] = {};
  for (int k = 1; k < 64; ++k)
    if (top[k]) by_plane[top[k] - 1] |= uint64_t{1} << k;
  CodingList list;
  list.PushBack(4, kTree);
  list.PushBack(24, kTree);
  list.PushBack(44, kTree);
  list.PushBack(1, kSingle);
  list.PushBack(2, kSingle);
  list.PushBack(3, kSingle);
  for (int b = static_cast<int>(planes) - 1; b >= 0; --b) {
    sink.plane = static_cast<unsigned>(b);
    WritePass(list, by_plane[b], sink);
  }
}

struct CoeffWriter {
  BitWriter &bw;
  const int16_t *coeffs;
  unsigned plane = 0;
  void Header(unsigned n) { bw.Put(n, 4); }
  void Bit(uint32_t b) { bw.Bit(b); }
  void Value(unsigned k) {
    const int v = coeffs[kCoeffOrder[k]];
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    bw.Put(m, plane);  // the b low bits; the top bit is implied
    bw.Bit(v < 0);
  }
};

// The bits of the coefficient syntax in closed form. Each list entry
// behaves by its own range alone: created in pass p (and visited in it), it
// reads a 0 per pass until the pass of its range's highest bit M - 1, then a
// 1 (p - M + 2 bits); an empty range reads a 0 in every pass left (p + 1).
// A pending single whose group opened in pass b costs b bits when zero and
// b + 1 (zeros, the 1, its value) otherwise; so does a value read at once.
// Ranges start on multiples of 4, so each is a set of whole groups, and
// summing those rules leaves per group only its highest bit `top` and its
// nonzero count: a group read as the quad's part costs the quad's M plus
// its weight 3 top + (top > 0) + count.
// Weights stay bytes (top <= 15, so at most 50): the loop is one vector.
uint32_t BitsOfGroups(const uint8_t top[16], const uint8_t count[16]) {
  uint8_t planes = 0, weight[16];
  for (int g = 0; g < 16; ++g) {
    planes = std::max(planes, top[g]);
    weight[g] = static_cast<uint8_t>(3 * top[g] + (top[g] != 0) + count[g]);
  }
  if (planes == 0) return 4;
  const uint32_t p = planes - 1;
  // Group 0 holds the three singles 1-3: a plane count each, and one more
  // for every nonzero one.
  uint32_t bits = 4 + 3 * planes + count[0];
  // The three trees: a group g0 and the quad of the next four groups each.
  for (int g0 = 1; g0 < 16; g0 += 5) {
    const uint32_t mq =
        std::max(std::max(top[g0 + 1], top[g0 + 2]), std::max(top[g0 + 3], top[g0 + 4]));
    const uint32_t m = std::max<uint32_t>(top[g0], mq);
    // An empty quad or tree has zero tops, counts and weights, so only the
    // flags tell the cases apart: no branches on them.
    const uint32_t quad =
        m + (mq != 0) + 3 * mq + weight[g0 + 1] + weight[g0 + 2] + weight[g0 + 3] + weight[g0 + 4];
    bits += p + 1 + (m != 0) + 3 * m + count[g0] + quad;
  }
  return bits;
}

}  // namespace

int32_t ForwardQuantEntry(const uint8_t base[64], int q, int position) {
  q &= 15;
  position &= 63;
  if (q == 0 && position < 8) {
    if (base == kIntraBase) return kIntraRow0[position];
    if (base == kInterBase) return kInterRow0[position];
  }
  const double v = 8388608.0 / (base[position] * QuantAxisScale(position >> 3) *
                                QuantAxisScale(position & 7) * QuantStepScale(q));
  return static_cast<int32_t>(std::lround(v));
}

bool QuantizeScalar(const int32_t *mult, int16_t out[64], const int32_t in[64], int dc_low,
                    int dc_high) {
  const int64_t dc = (int64_t{in[0]} * mult[0] + 536870911) >> 30;
  out[0] = static_cast<int16_t>(std::clamp<int64_t>(dc, dc_low, dc_high));
  int32_t any = 0;
  for (int p = 1; p < 64; ++p) {
    const int64_t v = (int64_t{in[p]} * mult[p] + 536870911) >> 30;
    const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(v, -32767, 32767));
    out[p] = static_cast<int16_t>(c);
    any |= c;
  }
  return any != 0;
}

void GroupStatsScalar(const int16_t coeffs[64], uint8_t top[16], uint8_t count[16]) {
  for (int g = 0; g < 16; ++g) {
    uint32_t any = 0, nonzero = 0;
    for (int k = std::max(4 * g, 1); k < 4 * g + 4; ++k) {
      const int v = coeffs[kCoeffOrder[k]];
      const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
      any |= m;  // the highest bit of a group is that of its values ORed together
      nonzero += m != 0;
    }
    top[g] = static_cast<uint8_t>(BitLen(any));
    count[g] = static_cast<uint8_t>(nonzero);
  }
}

void QuantKernelsInit(QuantKernels &k, uint32_t flags) {
  k.quantize = QuantizeScalar;
  k.group_stats = GroupStatsScalar;
  k.dct_bits = VexoEncDCTBits;
  k.forward = VexoEncForwardDCT;
  k.forward_residual = VexoEncForwardDCTResidual;
  if (UseKernelSet(KernelSet::kSSE41, flags)) QuantKernelsSSE41(k);
  if (UseKernelSet(KernelSet::kAVX2, flags)) QuantKernelsAVX2(k);
  if (UseKernelSet(KernelSet::kAVX512, flags)) QuantKernelsAVX512(k);
}

uint32_t DCTBits(const QuantKernels &k, const int16_t coeffs[64]) { return k.dct_bits(coeffs); }

bool QuantizeIntra(const QuantKernels &k, int q, int16_t out[64], const int32_t transform[64]) {
  return k.quantize(ForwardIntraQuant(q), out, transform, 0, 2047);
}

bool QuantizeInter(const QuantKernels &k, int q, int16_t out[64], const int32_t transform[64]) {
  return k.quantize(ForwardInterQuant(q), out, transform, -kInterDCLimit, kInterDCLimit);
}

const int32_t *ForwardIntraQuant(int q) { return Tables().intra[q & 15]; }
const int32_t *ForwardInterQuant(int q) { return Tables().inter[q & 15]; }

}  // namespace kyr

using namespace kyr;

void VexoEncForwardDCT(const uint8_t pixels[64], int32_t out[64]) { Forward(pixels, out); }

void VexoEncForwardDCTResidual(const int8_t residual[64], int32_t out[64]) {
  Forward(residual, out);
}

bool VexoEncQuantizeIntra(int q, int16_t out[64], const int32_t transform[64]) {
  return QuantizeScalar(ForwardIntraQuant(q), out, transform, 0, 2047);
}

bool VexoEncQuantizeInter(int q, int16_t out[64], const int32_t transform[64]) {
  return QuantizeScalar(ForwardInterQuant(q), out, transform, -kInterDCLimit, kInterDCLimit);
}

uint32_t VexoEncDCTBits(const int16_t coeffs[64]) {
  uint8_t top[16], count[16];
  GroupStatsScalar(coeffs, top, count);
  return BitsOfGroups(top, count);
}

void VexoEncPutDCT(const int16_t coeffs[64], BitWriter &bw) {
  CoeffWriter writer{bw, coeffs};
  WalkCoeffs(coeffs, writer);
}

namespace {

// The residue writer's sink: newly significant values get their sign only;
// every application (refinement or new value) is traced.
template <typename Bits>
struct ResidueWriter {
  Bits &bw;
  const int8_t *by_index;
  int8_t *current;
  uint8_t *nonzero;
  unsigned &nonzero_count;
  ResidueStep *steps;
  int &applied;
  uint64_t start;
  int mask = 0;
  unsigned plane = 0;
  void Bit(uint32_t b) { bw.Bit(b); }
  void Value(unsigned j) {
    const bool negative = by_index[j] < 0;
    bw.Bit(negative);
    current[j] = static_cast<int8_t>(negative ? -mask : mask);
    nonzero[nonzero_count++] = static_cast<uint8_t>(j);
    Trace(j);
  }
  void Trace(unsigned j, bool applies = true) {
    // Stored either way (past the count it is overwritten or unread), so
    // that refinements, set or not at random, take no branch.
    if (steps && applied < kMaxResidueSteps)
      steps[applied] = {static_cast<uint16_t>(bw.BitCount() - start), static_cast<uint8_t>(j),
                        current[j]};
    applied += applies;
  }
};

// Counts bits in place of a writer, for the steps alone.
struct BitCounter {
  uint64_t bits = 0;
  void Put(uint32_t, unsigned n) { bits += n; }
  void Bit(uint32_t) { ++bits; }
  uint64_t BitCount() const { return bits; }
};

template <typename Bits>
int WriteResidue(const int8_t residual[64], Bits &bw, ResidueStep *steps,
                 int most = kMaxResidueSteps) {
  int8_t by_index[64];
  unsigned top = 0;
  uint64_t by_plane[8] = {};  // the indexes whose highest set bit is each plane's
  for (int k = 0; k < 64; ++k) {
    by_index[k] = residual[kCoeffOrder[k]];
    const int v = by_index[k];
    const unsigned bits = BitLen(static_cast<uint32_t>(v < 0 ? -v : v));
    if (bits) by_plane[bits - 1] |= uint64_t{1} << k;
    top = std::max(top, bits);
  }
  if (top == 0) return 0;
  const unsigned s = top - 1;
  const uint64_t start = bw.BitCount();
  bw.Put(s, 3);
  int8_t current[64] = {};
  uint8_t nonzero[64];
  unsigned nonzero_count = 0;
  int applied = 0;
  ResidueWriter<Bits> sink{bw, by_index, current, nonzero, nonzero_count, steps, applied, start};
  CodingList list;
  list.PushBack(4, kTree);
  list.PushBack(24, kTree);
  list.PushBack(44, kTree);
  list.PushBack(0, kGroup);
  for (int b = static_cast<int>(s); b >= 0 && applied < most; --b) {
    const int mask = 1 << b;
    for (unsigned i = 0; i < nonzero_count; ++i) {
      const unsigned j = nonzero[i];
      const int v = by_index[j];
      const int m = v < 0 ? -v : v;
      const bool set = (m & mask) != 0;
      bw.Bit(set);
      // The value so far is the magnitude's bits down to this plane.
      const int kept = m & -mask;
      current[j] = static_cast<int8_t>(v < 0 ? -kept : kept);
      sink.Trace(j, set);
    }
    sink.mask = mask;
    WritePass(list, by_plane[b], sink);
  }
  return std::min(applied, most);
}

// Set bits of a mask. Without the processor's instruction (which this build
// does not assume) std::popcount is a library call.
inline uint32_t Ones(uint64_t x) {
  x -= x >> 1 & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<uint32_t>(x * 0x0101010101010101u >> 56);
}

// The residue's steps without the writer's walk bit by bit. Singles (the
// members of opened groups not yet significant) stay in the list in the
// reverse of the order they were made in, so a pass over them is worked
// out from masks by making number: each reads a bit, and one more (its
// sign) when it turns significant. Only the trees, quads and groups, a
// dozen entries at most, are walked. Stops at the `most`th step.
int CountResidueSteps(const int8_t residual[64], ResidueStep *steps, int most) {
  int8_t by_index[64];
  uint8_t magnitude[64];
  for (int k = 0; k < 64; ++k) {
    by_index[k] = residual[kCoeffOrder[k]];
    const int v = by_index[k];
    magnitude[k] = static_cast<uint8_t>(v < 0 ? -v : v);
  }
  // Bit b of the magnitudes eight at a time, without a branch or a store
  // per value: each byte's bit moved to its place by one product.
  uint64_t plane_bits[8] = {};
  for (int w = 0; w < 8; ++w) {
    uint64_t word;
    std::memcpy(&word, magnitude + 8 * w, 8);
    for (int b = 0; b < 8; ++b)
      plane_bits[b] |= ((word >> b & 0x0101010101010101u) * 0x0102040810204080u >> 56) << 8 * w;
  }
  uint64_t by_plane[8], above = 0;  // the values whose highest set bit is each plane's
  unsigned top = 0;
  for (int b = 7; b >= 0; --b) {
    by_plane[b] = plane_bits[b] & ~above;
    above |= plane_bits[b];
    top = top == 0 && plane_bits[b] ? static_cast<unsigned>(b) + 1 : top;
  }
  if (top == 0 || most <= 0) return 0;
  uint32_t bits = 3;  // the shift
  int applied = 0;
  int8_t current[64] = {};
  uint8_t nonzero[64];  // in the order they turned significant
  unsigned nonzero_count = 0;
  uint64_t waiting = 0, waiting_at = 0;  // singles by making number, by index
  uint8_t made[64], index_of[64];
  unsigned made_count = 0;
  uint8_t entry[16] = {4 * 4 + kTree, 24 * 4 + kTree, 44 * 4 + kTree, 0 * 4 + kGroup};
  unsigned entries = 4;
  auto step = [&](uint32_t at, unsigned j, bool applies = true) {
    steps[applied] = {static_cast<uint16_t>(at), static_cast<uint8_t>(j), current[j]};
    applied += applies;
    return applied >= most;
  };
  for (int b = static_cast<int>(top) - 1; b >= 0; --b) {
    const int mask = 1 << b;
    // Signs follow no pattern either: applied as a mask, x ^ s - s.
    auto sign = [&](unsigned j) { return by_index[j] >> 7; };
    auto significant = [&](unsigned j) {
      current[j] = static_cast<int8_t>((mask ^ sign(j)) - sign(j));
      nonzero[nonzero_count++] = static_cast<uint8_t>(j);
    };
    // Refinements: a bit each, set or not at random, so without branches
    // (a step is stored either way and counts when the bit is set).
    for (unsigned i = 0; i < nonzero_count; ++i) {
      const unsigned j = nonzero[i];
      const int m = magnitude[j];
      ++bits;
      current[j] = static_cast<int8_t>(((m & -mask) ^ sign(j)) - sign(j));
      if (step(bits, j, (m & mask) != 0)) return applied;
    }
    const uint64_t fresh = by_plane[b];
    const uint64_t hit_at = fresh & waiting_at;
    uint64_t hit_made = 0;  // the same singles by making number
    for (uint64_t h = hit_at; h; h &= h - 1) hit_made |= uint64_t{1} << made[std::countr_zero(h)];
    uint32_t earlier = 0;  // of those, read before this one
    for (uint64_t h = hit_made; h; ++earlier) {
      const unsigned c = 63 - static_cast<unsigned>(std::countl_zero(h));
      h &= ~(uint64_t{1} << c);
      const uint64_t before = ~uint64_t{0} << c << 1;  // made later, read earlier
      const unsigned j = index_of[c];
      significant(j);
      if (step(bits + Ones(waiting & before) + earlier + 2, j)) return applied;
    }
    bits += Ones(waiting) + earlier;
    waiting &= ~hit_made;
    waiting_at &= ~hit_at;
    auto group = [&](unsigned k) {
      // A new value (a 0 and its sign) or a new single (a 1), at random:
      // both are written down, and the counts choose.
      for (unsigned j = k; j < k + 4; ++j) {
        const unsigned now = fresh >> j & 1, later = now ^ 1;
        bits += 1 + now;
        current[j] = static_cast<int8_t>(((mask ^ sign(j)) - sign(j)) & -static_cast<int>(now));
        nonzero[nonzero_count] = static_cast<uint8_t>(j);
        nonzero_count += now;
        made[j] = static_cast<uint8_t>(made_count);
        index_of[made_count] = static_cast<uint8_t>(j);
        waiting |= uint64_t{later} << made_count;
        waiting_at |= uint64_t{later} << j;
        made_count += later;
        if (step(bits, j, now)) return true;
      }
      return false;
    };
    // Each entry reads a bit, and only those hit do more, at random: so
    // the walk goes from hit to hit. Entries emptied leave the list after
    // the pass, which keeps their order.
    auto hit = [&](unsigned e) {
      static const uint8_t kSpan[4] = {20, 16, 4, 1};
      return (fresh & RangeMask(e >> 2, kSpan[e & 3])) != 0;
    };
    uint32_t hits = 0;
    for (unsigned i = 0; i < entries; ++i) hits |= uint32_t{hit(entry[i])} << i;
    unsigned read = 0;  // entries passed
    while (hits) {
      const unsigned i = static_cast<unsigned>(std::countr_zero(hits));
      hits &= hits - 1;
      bits += i - read + 1;  // a 0 from each entry passed over, a 1 from this one
      read = i + 1;
      unsigned e = entry[i], k = e >> 2;
      if ((e & 3) == kTree) {  // its first group at once, then the quad of the rest
        if (group(k)) return applied;
        k += 4;
        e = k * 4 + kQuad;
        entry[i] = static_cast<uint8_t>(e);
        ++bits;
        if (!hit(e)) continue;
      }
      if ((e & 3) == kQuad) {  // its first group in place, the others at the back
        for (unsigned g = k + 4; g < k + 16; g += 4) {
          entry[entries] = static_cast<uint8_t>(g * 4 + kGroup);
          hits |= uint32_t{hit(entry[entries])} << entries;
          ++entries;
        }
        e = k * 4 + kGroup;
        entry[i] = static_cast<uint8_t>(e);
        ++bits;
        if (!hit(e)) continue;
      }
      entry[i] = 0;  // a group: singles never enter this list
      if (group(k)) return applied;
    }
    bits += entries - read;
    unsigned live = 0;
    for (unsigned i = 0; i < entries; ++i) {
      entry[live] = entry[i];
      live += entry[i] != 0;
    }
    entries = live;
  }
  return applied;
}

}  // namespace

int VexoEncPutResidue(const int8_t residual[64], BitWriter &bw, ResidueStep *steps) {
  return WriteResidue(residual, bw, steps);
}

int VexoEncResidueSteps(const int8_t residual[64], ResidueStep *steps, int most) {
  most = std::clamp(most, 0, kMaxResidueSteps);
  if (steps) return CountResidueSteps(residual, steps, most);
  BitCounter counter;
  return WriteResidue(residual, counter, steps, most);
}

void VexoEncDecodeBack(uint32_t count, BitReader &br, int8_t residue[64]) {
  int8_t by_index[64];
  VexoReadResidue(by_index, br, count);
  for (int k = 0; k < 64; ++k) residue[kCoeffOrder[k]] = by_index[k];
}
