// The SSE2 pair routines ("MMX" variants): 16 source pixels of both rows of
// a pair per round, chroma terms computed once for both rows. Their colour
// arithmetic is the SIMD one (luma without the top clamp, SIMD grey), which
// differs from the plain tables in the documented places.
#include <cstring>
#include <utility>

#include "codec/convert/convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kyr::convert {
namespace {

// sign x (whole x ad + (ad x frac) >> 16): a chroma term c x d / 32768
// truncated toward zero, with c = whole x 32768 + frac / 2 and ad = |d|.
inline __m128i Term(__m128i ad, __m128i sign, int whole, uint16_t frac) {
  __m128i t = _mm_mulhi_epu16(ad, _mm_set1_epi16(static_cast<int16_t>(frac)));
  if (whole == 2) t = _mm_add_epi16(t, _mm_add_epi16(ad, ad));
  if (whole == 1) t = _mm_add_epi16(t, ad);
  return _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
}

struct ChromaTerms {
  __m128i b, g, r;  // per chroma sample, 16-bit lanes
};

// Terms of eight U and eight V samples (the low eight bytes of u8 and v8).
inline ChromaTerms Terms8(__m128i u8, __m128i v8) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), bias);
  const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), bias);
  const __m128i su = _mm_srai_epi16(du, 15), sv = _mm_srai_epi16(dv, 15);
  const __m128i au = _mm_sub_epi16(_mm_xor_si128(du, su), su);
  const __m128i av = _mm_sub_epi16(_mm_xor_si128(dv, sv), sv);
  ChromaTerms t;
  t.b = Term(au, su, 2, 1130);   // 66101 (k - 128)
  t.r = Term(av, sv, 1, 39062);  // 52299 (k - 128)
  // 12837 (128 - u) + 26639 (128 - v)
  t.g = _mm_sub_epi16(zero, _mm_add_epi16(Term(au, su, 0, 25674), Term(av, sv, 0, 53278)));
  return t;
}

// Per-pixel terms of 16 pixels in two halves. An even start gives pixel i
// the sample i / 2; an odd start the sample (i + 1) / 2, which interleaves
// the terms of samples 0..7 with those of samples 1..8.
struct PixelTerms {
  __m128i b[2], g[2], r[2];
};

template <bool kOdd>
inline PixelTerms Terms16(const uint8_t *u, const uint8_t *v) {
  const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(u));
  const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v));
  const ChromaTerms t = Terms8(u8, v8);
  ChromaTerms n = t;
  if (kOdd) {
    // Samples 1..8: shift one byte down and put sample 8 on top.
    const __m128i u7 = _mm_or_si128(_mm_srli_si128(u8, 1), _mm_slli_si128(_mm_cvtsi32_si128(u[8]), 7));
    const __m128i v7 = _mm_or_si128(_mm_srli_si128(v8, 1), _mm_slli_si128(_mm_cvtsi32_si128(v[8]), 7));
    n = Terms8(u7, v7);
  }
  PixelTerms p;
  p.b[0] = _mm_unpacklo_epi16(t.b, n.b), p.b[1] = _mm_unpackhi_epi16(t.b, n.b);
  p.g[0] = _mm_unpacklo_epi16(t.g, n.g), p.g[1] = _mm_unpackhi_epi16(t.g, n.g);
  p.r[0] = _mm_unpacklo_epi16(t.r, n.r), p.r[1] = _mm_unpackhi_epi16(t.r, n.r);
  return p;
}

// (max(y - 16, 0) x 4 x 19077) >> 16 for 16 luma samples, in two halves.
inline void Luma16(__m128i y, __m128i out[2]) {
  const __m128i ys = _mm_subs_epu8(y, _mm_set1_epi8(16)), zero = _mm_setzero_si128();
  const __m128i k = _mm_set1_epi16(19077);
  out[0] = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(ys, zero), 2), k);
  out[1] = _mm_mulhi_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(ys, zero), 2), k);
}

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Layout stores: 16 pixels from channel bytes.
template <int kBlue, bool kAlpha>
struct Simd32 {
  static constexpr int kBytes = 4;
  static constexpr bool kHasAlpha = kAlpha;
  static constexpr bool kWords = false;
  static void Put(const BlitState &, uint8_t *d, __m128i b, __m128i g, __m128i r, __m128i a) {
    const __m128i c0 = kBlue == 0 ? b : r, c2 = kBlue == 0 ? r : b;
    const __m128i fourth = kAlpha ? a : _mm_setzero_si128();
    const __m128i lo01 = _mm_unpacklo_epi8(c0, g), lo23 = _mm_unpacklo_epi8(c2, fourth);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, g), hi23 = _mm_unpackhi_epi8(c2, fourth);
    Store16(d, _mm_unpacklo_epi16(lo01, lo23));
    Store16(d + 16, _mm_unpackhi_epi16(lo01, lo23));
    Store16(d + 32, _mm_unpacklo_epi16(hi01, hi23));
    Store16(d + 48, _mm_unpackhi_epi16(hi01, hi23));
  }
};

// 24-bit: 32-bit pixels squeezed to three bytes each, stored as exactly 48
// bytes (three 16-byte stores, none past the span).
template <int kBlue>
struct Simd24 {
  static constexpr int kBytes = 3;
  static constexpr bool kHasAlpha = false;
  static constexpr bool kWords = false;
  // Four 0RGB pixels -> 12 bytes in bytes 0..11, zero above.
  static __m128i Squeeze(__m128i p) {
    // Within each 64-bit half: pixel 0 stays in bytes 0-2, pixel 1 moves
    // from bytes 4-6 to 3-5.
    const __m128i keep = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i moved = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                        static_cast<int>(0xFF000000u));
    const __m128i halves = _mm_or_si128(_mm_and_si128(p, keep), _mm_and_si128(_mm_srli_epi64(p, 8), moved));
    // Then the upper half's six bytes from byte 8 down to byte 6.
    const __m128i first = _mm_and_si128(halves, _mm_set_epi32(0, 0, 0x0000FFFF, -1));
    const __m128i second = _mm_srli_si128(_mm_and_si128(halves, _mm_set_epi32(-1, -1, 0, 0)), 2);
    return _mm_or_si128(first, second);
  }
  static void Put(const BlitState &, uint8_t *d, __m128i b, __m128i g, __m128i r, __m128i) {
    const __m128i c0 = kBlue == 0 ? b : r, c2 = kBlue == 0 ? r : b, zero = _mm_setzero_si128();
    const __m128i lo01 = _mm_unpacklo_epi8(c0, g), lo23 = _mm_unpacklo_epi8(c2, zero);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, g), hi23 = _mm_unpackhi_epi8(c2, zero);
    const __m128i q0 = Squeeze(_mm_unpacklo_epi16(lo01, lo23));
    const __m128i q1 = Squeeze(_mm_unpackhi_epi16(lo01, lo23));
    const __m128i q2 = Squeeze(_mm_unpacklo_epi16(hi01, hi23));
    const __m128i q3 = Squeeze(_mm_unpackhi_epi16(hi01, hi23));
    Store16(d, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    Store16(d + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    Store16(d + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
  }
};

enum class SimdAlpha { kNone, k4444, k1555 };

// 16-bit words: each clamped channel >> (8 - width), shifted to its field.
template <SimdAlpha kAlphaKind>
struct Simd16 {
  static constexpr int kBytes = 2;
  static constexpr bool kHasAlpha = kAlphaKind != SimdAlpha::kNone;
  static constexpr bool kWords = true;
  static __m128i AlphaBits(__m128i a16) {
    if (kAlphaKind == SimdAlpha::k4444) return _mm_slli_epi16(_mm_and_si128(a16, _mm_set1_epi16(0xF0)), 8);
    if (kAlphaKind == SimdAlpha::k1555) return _mm_slli_epi16(_mm_and_si128(a16, _mm_set1_epi16(0x80)), 8);
    return _mm_setzero_si128();
  }
  static __m128i Field(__m128i c16, const Layout16 &l, int i) {
    return _mm_sll_epi16(_mm_srl_epi16(c16, _mm_cvtsi32_si128(8 - l.width[i])), _mm_cvtsi32_si128(l.shift[i]));
  }
  // Eight pixels of words from 16-bit channel lanes.
  static __m128i Words(const Layout16 &l, __m128i b, __m128i g, __m128i r, __m128i a) {
    __m128i w = _mm_or_si128(Field(b, l, 0), _mm_or_si128(Field(g, l, 1), Field(r, l, 2)));
    if (kHasAlpha) w = _mm_or_si128(w, AlphaBits(a));
    return w;
  }
  static void Put(const BlitState &s, uint8_t *d, __m128i b, __m128i g, __m128i r, __m128i a) {
    const __m128i zero = _mm_setzero_si128();
    const Layout16 &l = *s.layout16;
    Store16(d, Words(l, _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(r, zero),
                     _mm_unpacklo_epi8(a, zero)));
    Store16(d + 16, Words(l, _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(g, zero),
                          _mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(a, zero)));
  }
  // The SIMD grey: min(((y - 16)+ x K) >> 16, top) x pattern, two halves.
  static void GreyWords(const Layout16 &l, __m128i y, __m128i a, __m128i out[2]) {
    const __m128i ys = _mm_subs_epu8(y, _mm_set1_epi8(16)), zero = _mm_setzero_si128();
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(l.grey_k));
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(l.grey_top));
    const __m128i pattern = _mm_set1_epi16(static_cast<int16_t>(l.grey_pattern));
    for (int h = 0; h < 2; ++h) {
      const __m128i y16 = h ? _mm_unpackhi_epi8(ys, zero) : _mm_unpacklo_epi8(ys, zero);
      const __m128i a16 = h ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
      const __m128i v = _mm_min_epi16(_mm_mulhi_epu16(y16, k), top);
      out[h] = _mm_mullo_epi16(v, pattern);
      if (kHasAlpha) out[h] = _mm_or_si128(out[h], AlphaBits(a16));
    }
  }
};

// Writes 16 pixels (kWide: each twice, 32 pixels) of channel bytes.
template <class P, bool kWide>
inline void PutPixels(const BlitState &s, uint8_t *d, __m128i b, __m128i g, __m128i r, __m128i a) {
  if (s.swap) std::swap(b, r);
  if (!kWide) {
    P::Put(s, d, b, g, r, a);
    return;
  }
  P::Put(s, d, _mm_unpacklo_epi8(b, b), _mm_unpacklo_epi8(g, g), _mm_unpacklo_epi8(r, r), _mm_unpacklo_epi8(a, a));
  P::Put(s, d + 16 * P::kBytes, _mm_unpackhi_epi8(b, b), _mm_unpackhi_epi8(g, g), _mm_unpackhi_epi8(r, r),
         _mm_unpackhi_epi8(a, a));
}

// The RGB and 16-bit kernels: 16 pixels of two rows.
template <class P, bool kWide, bool kGrey, bool kOdd>
struct RgbKernel {
  static constexpr bool kHasAlpha = P::kHasAlpha;
  static constexpr bool kReadsChroma = !kGrey;
  static constexpr int kChroma = 8 + (kOdd ? 1 : 0);
  static constexpr int kOutBytes = 16 * P::kBytes * (kWide ? 2 : 1);

  static void Block(const BlitState &s, const uint8_t *const luma[2], const uint8_t *const alpha[2],
                    const uint8_t *u, const uint8_t *v, uint8_t *const dst[2]) {
    PixelTerms t{};
    if (!kGrey) t = Terms16<kOdd>(u, v);
    for (int row = 0; row < 2; ++row) {
      const __m128i y = Load16(luma[row]);
      const __m128i a = kHasAlpha ? Load16(alpha[row]) : _mm_setzero_si128();
      if constexpr (kGrey && P::kWords) {
        __m128i w[2];
        P::GreyWords(*s.layout16, y, a, w);
        if (!kWide) {
          Store16(dst[row], w[0]);
          Store16(dst[row] + 16, w[1]);
        } else {
          Store16(dst[row], _mm_unpacklo_epi16(w[0], w[0]));
          Store16(dst[row] + 16, _mm_unpackhi_epi16(w[0], w[0]));
          Store16(dst[row] + 32, _mm_unpacklo_epi16(w[1], w[1]));
          Store16(dst[row] + 48, _mm_unpackhi_epi16(w[1], w[1]));
        }
        continue;
      }
      __m128i l[2];
      Luma16(y, l);
      if (kGrey) {
        const __m128i grey = _mm_packus_epi16(l[0], l[1]);
        PutPixels<P, kWide>(s, dst[row], grey, grey, grey, a);
        continue;
      }
      const __m128i b = _mm_packus_epi16(_mm_add_epi16(l[0], t.b[0]), _mm_add_epi16(l[1], t.b[1]));
      const __m128i g = _mm_packus_epi16(_mm_add_epi16(l[0], t.g[0]), _mm_add_epi16(l[1], t.g[1]));
      const __m128i r = _mm_packus_epi16(_mm_add_epi16(l[0], t.r[0]), _mm_add_epi16(l[1], t.r[1]));
      PutPixels<P, kWide>(s, dst[row], b, g, r, a);
    }
  }
};

// YUY2 / UYVY: the samples as they are, 16 pixels of two rows.
template <bool kUyvy, bool kWide, bool kGrey>
struct PackedKernel {
  static constexpr bool kHasAlpha = false;
  static constexpr bool kReadsChroma = !kGrey;
  static constexpr int kChroma = 8;
  static constexpr int kOutBytes = 32 * (kWide ? 2 : 1);

  static void Put(uint8_t *d, __m128i y, __m128i uv) {
    Store16(d, kUyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv));
    Store16(d + 16, kUyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv));
  }
  static void Block(const BlitState &s, const uint8_t *const luma[2], const uint8_t *const[2],
                    const uint8_t *u, const uint8_t *v, uint8_t *const dst[2]) {
    __m128i uv = _mm_set1_epi8(static_cast<char>(0x80));
    if (!kGrey) {
      __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(u));
      __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v));
      if (s.swap) std::swap(u8, v8);
      uv = _mm_unpacklo_epi8(u8, v8);
    }
    for (int row = 0; row < 2; ++row) {
      const __m128i y = Load16(luma[row]);
      if (!kWide) {
        Put(dst[row], y, uv);
        continue;
      }
      // Each pixel becomes a group of its own: luma twice, its pair's chroma.
      const __m128i uv_lo = _mm_unpacklo_epi16(uv, uv), uv_hi = _mm_unpackhi_epi16(uv, uv);
      Put(dst[row], _mm_unpacklo_epi8(y, y), uv_lo);
      Put(dst[row] + 32, _mm_unpackhi_epi8(y, y), uv_hi);
    }
  }
};

template <class K>
void SimdPair(BlitState &s, int32_t units) {
  int32_t n = 4 * units;
  auto advance = [&s](int32_t pixels, ptrdiff_t bytes) {
    s.luma0 += pixels, s.luma1 += pixels;
    if (K::kHasAlpha) s.alpha0 += pixels, s.alpha1 += pixels;
    s.u += pixels / 2, s.v += pixels / 2;
    s.row_a += bytes, s.row_b += bytes;
  };
  for (; n >= 16; n -= 16) {
    const uint8_t *const luma[2] = {s.luma0, s.luma1};
    const uint8_t *const alpha[2] = {s.alpha0, s.alpha1};
    uint8_t *const dst[2] = {s.row_a, s.row_b};
    K::Block(s, luma, alpha, s.u, s.v, dst);
    advance(16, K::kOutBytes);
  }
  if (n == 0) return;
  // The last 4, 8 or 12 pixels go through copies, so that neither the loads
  // nor the stores pass the span.
  alignas(16) uint8_t y[2][16] = {}, a[2][16] = {}, u[16], v[16], out[2][K::kOutBytes];
  std::memset(u, 128, sizeof u);
  std::memset(v, 128, sizeof v);
  std::memcpy(y[0], s.luma0, static_cast<size_t>(n));
  std::memcpy(y[1], s.luma1, static_cast<size_t>(n));
  if (K::kHasAlpha) {
    std::memcpy(a[0], s.alpha0, static_cast<size_t>(n));
    std::memcpy(a[1], s.alpha1, static_cast<size_t>(n));
  }
  if (K::kReadsChroma) {
    const size_t samples = static_cast<size_t>(n / 2 + (K::kChroma - 8));
    std::memcpy(u, s.u, samples);
    std::memcpy(v, s.v, samples);
  }
  const uint8_t *const luma[2] = {y[0], y[1]};
  const uint8_t *const alpha[2] = {a[0], a[1]};
  uint8_t *const dst[2] = {out[0], out[1]};
  K::Block(s, luma, alpha, u, v, dst);
  const ptrdiff_t bytes = ptrdiff_t{n} * K::kOutBytes / 16;
  std::memcpy(s.row_a, out[0], static_cast<size_t>(bytes));
  std::memcpy(s.row_b, out[1], static_cast<size_t>(bytes));
  advance(n, bytes);
}

template <class P>
void FillRgb(PairSlot slots[6]) {
  slots[kColourEven] = {2, &SimdPair<RgbKernel<P, false, false, false>>};
  slots[kColourOdd] = {2, &SimdPair<RgbKernel<P, false, false, true>>};
  slots[kGrey] = {3, &SimdPair<RgbKernel<P, false, true, false>>};
  slots[kWideColourEven] = {2, &SimdPair<RgbKernel<P, true, false, false>>};
  slots[kWideColourOdd] = {2, &SimdPair<RgbKernel<P, true, false, true>>};
  slots[kWideGrey] = {3, &SimdPair<RgbKernel<P, true, true, false>>};
}

template <bool kUyvy>
void FillPacked(PairSlot slots[6]) {
  slots[kColourEven] = slots[kColourOdd] = {3, &SimdPair<PackedKernel<kUyvy, false, false>>};
  slots[kGrey] = {2, &SimdPair<PackedKernel<kUyvy, false, true>>};
  slots[kWideColourEven] = slots[kWideColourOdd] = {3, &SimdPair<PackedKernel<kUyvy, true, false>>};
  slots[kWideGrey] = {2, &SimdPair<PackedKernel<kUyvy, true, true>>};
}

}  // namespace

void FillSimdSlots(FormatId id, PairSlot slots[6]) {
  switch (id) {
    case kFmt32Bgr: return FillRgb<Simd32<0, false>>(slots);
    case kFmt32Rgb: return FillRgb<Simd32<2, false>>(slots);
    case kFmt32Bgra: return FillRgb<Simd32<0, true>>(slots);
    case kFmt32Rgba: return FillRgb<Simd32<2, true>>(slots);
    case kFmt24Bgr: return FillRgb<Simd24<0>>(slots);
    case kFmt24Rgb: return FillRgb<Simd24<2>>(slots);
    case kFmt16: return FillRgb<Simd16<SimdAlpha::kNone>>(slots);
    case kFmt4444: return FillRgb<Simd16<SimdAlpha::k4444>>(slots);
    case kFmt1555: return FillRgb<Simd16<SimdAlpha::k1555>>(slots);
    case kFmtYuy2: return FillPacked<false>(slots);
    case kFmtUyvy: return FillPacked<true>(slots);
    default: return;
  }
}

}  // namespace kyr::convert

#else  // other processors build the plain routines alone

namespace kyr::convert {
void FillSimdSlots(FormatId, PairSlot[6]) {}
}  // namespace kyr::convert

#endif
