#include "codec/fft/fft.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "codec/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define KYR_FFT_SSE2 1
#endif

// Table layout in w: first the twiddles of the complex core (nw floats), then
// the cosine table of the real pre/post steps and the DCT step (nc floats).
// ip[0] = nw and ip[1] = nc say what is built.
//
// The twiddles of a core of up to m = 2 nw complex points are the first
// quadrant of exp(2 pi i e / m): (cos, sin) pairs for e < m/4. A shorter core
// reads every (m / its length)-th entry; the angles are computed so that
// those entries equal a fresh table's bit for bit.

namespace {

constexpr double kPi = 3.14159265358979323846;

void FFTMakeTwiddles(int nw, int32_t *ip, float *w) {
  ip[0] = nw;
  ip[1] = 1;  // the cosines sit behind the twiddles: rebuild them too
  const int m = 2 * nw;
  for (int e = 0; e < m / 4; ++e) {
    const double angle = 2 * kPi * e / m;
    w[2 * e] = static_cast<float>(std::cos(angle));
    w[2 * e + 1] = static_cast<float>(std::sin(angle));
  }
}

// c[j] = cos(j d) / 2 and c[nc - j] = sin(j d) / 2 with d = pi / (2 nc), and
// c[0] = cos(pi / 4).
void FFTMakeCosines(int nc, int32_t *ip, float *c) {
  ip[1] = nc;
  if (nc <= 1) return;
  const int h = nc / 2;
  const double d = static_cast<float>(kPi / 4 / h);
  c[0] = static_cast<float>(std::cos(d * h));
  c[h] = 0.5f * c[0];
  for (int j = 1; j < h; ++j) {
    c[j] = static_cast<float>(0.5 * std::cos(j * d));
    c[nc - j] = static_cast<float>(0.5 * std::sin(j * d));
  }
}

// Reorders the m complex values of a from bit-reversed to natural order.
// An index splits into high, middle (0 or 1 bit) and low parts of q bits;
// its reversal swaps the reversed high and low parts. ip holds the q-bit
// reversals (at most sqrt(m) entries). Visiting only high < reversed low
// swaps each pair once.
void BitReverse(int m, float *a, int32_t *ip) {
  int bits = 0;
  while ((1 << bits) < m) ++bits;
  const int q = bits / 2, r = bits - 2 * q;
  const int count = 1 << q;
  ip[0] = 0;
  for (int x = 1; x < count; ++x) ip[x] = (ip[x >> 1] >> 1) | ((x & 1) << (q - 1));
  for (int mid = 0; mid < (1 << r); ++mid) {
    for (int hi = 0; hi < count; ++hi) {
      for (int rlow = hi + 1; rlow < count; ++rlow) {
        const int i = (hi << (q + r)) | (mid << q) | ip[rlow];
        const int j = (rlow << (q + r)) | (mid << q) | ip[hi];
        uint64_t x, y;  // one complex value each
        std::memcpy(&x, a + 2 * i, 8);
        std::memcpy(&y, a + 2 * j, 8);
        std::memcpy(a + 2 * i, &y, 8);
        std::memcpy(a + 2 * j, &x, 8);
      }
    }
  }
}

// One radix-2 decimation-in-frequency butterfly with twiddle (wr, wi).
inline void Butterfly(float *a, int i, int j, float wr, float wi) {
  const float ur = a[2 * i], ui = a[2 * i + 1];
  const float vr = a[2 * j], vi = a[2 * j + 1];
  a[2 * i] = ur + vr;
  a[2 * i + 1] = ui + vi;
  const float dr = ur - vr, di = ui - vi;
  a[2 * j] = dr * wr - di * wi;
  a[2 * j + 1] = dr * wi + di * wr;
}

// The n/2 complex values (a[2j], a[2j+1]) to natural order with exponent
// exp(kSign 2 pi i j k / (n/2)), unscaled.
template <int kSign>
void ComplexCoreScalar(int n, float *a, int32_t *ip, int nw, const float *w) {
  const int m = n / 2;
  const int table_m = 2 * nw;
  for (int len = m; len >= 4; len /= 2) {
    const int half = len / 2, quarter = len / 4;
    const int step = table_m / len;
    // First quadrant of angles, then the second as i times the first.
    for (int k = 0; k < quarter; ++k) {
      const float wr = w[2 * k * step], wi = kSign * w[2 * k * step + 1];
      for (int b = k; b < m; b += len) Butterfly(a, b, b + half, wr, wi);
    }
    for (int k = 0; k < quarter; ++k) {
      const float wr = -w[2 * k * step + 1], wi = kSign * w[2 * k * step];
      for (int b = quarter + k; b < m; b += len) Butterfly(a, b, b + half, wr, wi);
    }
  }
  if (m >= 2) {
    for (int b = 0; b < m; b += 2) {
      const float ur = a[2 * b], ui = a[2 * b + 1];
      const float vr = a[2 * b + 2], vi = a[2 * b + 3];
      a[2 * b] = ur + vr;
      a[2 * b + 1] = ui + vi;
      a[2 * b + 2] = ur - vr;
      a[2 * b + 3] = ui - vi;
    }
  }
  BitReverse(m, a, ip + 2);
}

#ifdef KYR_FFT_SSE2
// The same butterflies, two complex values per vector; every product and
// sum is the scalar one, so the results agree bit for bit.
inline __m128 ComplexMultiply(__m128 d, __m128 w) {
  const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 negate_real = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  return _mm_add_ps(_mm_mul_ps(d, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), negate_real));
}

inline __m128 LoadTwiddlePair(const float *w, int index, int stride) {
  return _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(w + index))),
                      reinterpret_cast<const __m64 *>(w + index + stride));
}

inline void ButterflyPair(float *a, int i, int half, __m128 w) {
  const __m128 u = _mm_loadu_ps(a + 2 * i), v = _mm_loadu_ps(a + 2 * (i + half));
  _mm_storeu_ps(a + 2 * i, _mm_add_ps(u, v));
  _mm_storeu_ps(a + 2 * (i + half), ComplexMultiply(_mm_sub_ps(u, v), w));
}

template <int kSign>
void ComplexCoreSSE2(int n, float *a, int32_t *ip, int nw, const float *w) {
  const int m = n / 2;
  if (m <= 2) {
    ComplexCoreScalar<kSign>(n, a, ip, nw, w);
    return;
  }
  const int table_m = 2 * nw;
  // Negates the imaginary lanes for the negative exponent.
  const __m128 conj = kSign > 0 ? _mm_setzero_ps() : _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  const __m128 second_quadrant = _mm_xor_ps(_mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)), conj);
  // Twiddles of entries e and e + stride: as stored, or times i: (-s, c).
  auto first = [&](int index, int stride) { return _mm_xor_ps(LoadTwiddlePair(w, index, stride), conj); };
  auto second = [&](int index, int stride) {
    const __m128 t = LoadTwiddlePair(w, index, stride);
    return _mm_xor_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1)), second_quadrant);
  };
  int len = m;
  // Two stages per pass (len and len/2) over four quarters: the scalar
  // stages' butterflies, in one trip through memory.
  for (; len >= 16; len /= 4) {
    const int quarter = len / 4, eighth = len / 8;
    const int step = table_m / len;
    for (int k = 0; k < quarter; k += 2) {
      const __m128 w1 = first(2 * k * step, 2 * step);
      const __m128 w3 = second(2 * k * step, 2 * step);
      const __m128 w2 = k < eighth ? first(4 * k * step, 4 * step) : second(4 * (k - eighth) * step, 4 * step);
      for (int b = k; b < m; b += len) {
        float *p0 = a + 2 * b, *p1 = p0 + 2 * quarter, *p2 = p1 + 2 * quarter, *p3 = p2 + 2 * quarter;
        const __m128 x0 = _mm_loadu_ps(p0), x1 = _mm_loadu_ps(p1);
        const __m128 x2 = _mm_loadu_ps(p2), x3 = _mm_loadu_ps(p3);
        const __m128 y0 = _mm_add_ps(x0, x2), y2 = ComplexMultiply(_mm_sub_ps(x0, x2), w1);
        const __m128 y1 = _mm_add_ps(x1, x3), y3 = ComplexMultiply(_mm_sub_ps(x1, x3), w3);
        _mm_storeu_ps(p0, _mm_add_ps(y0, y1));
        _mm_storeu_ps(p1, ComplexMultiply(_mm_sub_ps(y0, y1), w2));
        _mm_storeu_ps(p2, _mm_add_ps(y2, y3));
        _mm_storeu_ps(p3, ComplexMultiply(_mm_sub_ps(y2, y3), w2));
      }
    }
  }
  if (len == 8) {
    const int step = table_m / 8;
    const __m128 w1 = first(0, 2 * step), w3 = second(0, 2 * step);
    for (int b = 0; b < m; b += 8) {
      ButterflyPair(a, b, 4, w1);
      ButterflyPair(a, b + 2, 4, w3);
    }
  }
  // The last two stages in registers: length 4 with twiddles 1 and i (or
  // -i) from the table's first entry, then length 2.
  const __m128 t = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(w)));  // 1 0 . .
  const __m128 one = _mm_xor_ps(t, conj);
  const __m128 i_unit = _mm_xor_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 1, 0, 1)), second_quadrant);
  const __m128 both = _mm_movelh_ps(one, i_unit);
  for (int b = 0; b < m; b += 4) {
    const __m128 u = _mm_loadu_ps(a + 2 * b), v = _mm_loadu_ps(a + 2 * b + 4);
    const __m128 s = _mm_add_ps(u, v), d = ComplexMultiply(_mm_sub_ps(u, v), both);
    const __m128 s_lo = _mm_movelh_ps(s, s), s_hi = _mm_movehl_ps(s, s);
    const __m128 d_lo = _mm_movelh_ps(d, d), d_hi = _mm_movehl_ps(d, d);
    _mm_storeu_ps(a + 2 * b, _mm_movelh_ps(_mm_add_ps(s_lo, s_hi), _mm_sub_ps(s_lo, s_hi)));
    _mm_storeu_ps(a + 2 * b + 4, _mm_movelh_ps(_mm_add_ps(d_lo, d_hi), _mm_sub_ps(d_lo, d_hi)));
  }
  BitReverse(m, a, ip + 2);
}
#endif


void FFTForwardCore(int n, float *a, int32_t *ip, int nw, const float *w) {
  kyr::FFTActiveKernels().forward(n, a, ip, nw, w);
}
void FFTBackwardCore(int n, float *a, int32_t *ip, int nw, const float *w) {
  kyr::FFTActiveKernels().backward(n, a, ip, nw, w);
}

// FFTRealPost turns the complex transform of the even/odd pairs into the
// real spectrum; FFTRealPre undoes it (up to the inverse's missing scale).
// Iteration j uses kk = ks j / 2; from_j lets a vector loop hand over.
template <bool kPost>
void RealStepScalar(int n, float *a, int nc, const float *c, int from_j) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  for (int j = from_j; j < m; j += 2) {
    const int k = n - j;
    const int kk = ks * (j / 2);
    const float wr = 0.5f - c[nc - kk], wi = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = kPost ? wr * xr - wi * xi : wr * xr + wi * xi;
    const float yi = kPost ? wr * xi + wi * xr : wr * xi - wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}
void FFTRealPostScalar(int n, float *a, int nc, const float *c) { RealStepScalar<true>(n, a, nc, c, 2); }
void FFTRealPreScalar(int n, float *a, int nc, const float *c) { RealStepScalar<false>(n, a, nc, c, 2); }

void DCTSubStepFrom(int n, float *a, int nc, const float *c, int from_j) {
  const int m = n / 2;
  const int ks = nc / n;
  for (int j = from_j; j < m; ++j) {
    const int k = n - j;
    const int kk = ks * j;
    const float wr = c[kk] - c[nc - kk], wi = c[kk] + c[nc - kk];
    const float x = wi * a[j] - wr * a[k];
    a[j] = wr * a[j] + wi * a[k];
    a[k] = x;
  }
}
void DCTSubStepScalar(int n, float *a, int nc, const float *c) { DCTSubStepFrom(n, a, nc, c, 1); }

// The inverse DCT's last step: sums and differences of neighbours, each
// pair moved down by one.
void DCTUnfoldFrom(int n, float *a, int from_j) {
  for (int j = from_j; j < n; j += 2) {
    a[j - 1] = a[j] - a[j + 1];
    a[j] += a[j + 1];
  }
}
void DCTUnfoldScalar(int n, float *a) { DCTUnfoldFrom(n, a, 2); }

#ifdef KYR_FFT_SSE2
// Four iterations at a time in split real/imaginary form; the same
// products and sums as the scalar loop.
template <bool kPost>
void RealStepSSE2(int n, float *a, int nc, const float *c) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  const __m128 half = _mm_set1_ps(0.5f);
  int j = 2;
  for (; j + 6 < m; j += 8) {
    const int k = n - j;
    const int kk = ks * (j / 2);
    const __m128 wr = _mm_sub_ps(half, _mm_setr_ps(c[nc - kk], c[nc - kk - ks], c[nc - kk - 2 * ks], c[nc - kk - 3 * ks]));
    const __m128 wi = _mm_setr_ps(c[kk], c[kk + ks], c[kk + 2 * ks], c[kk + 3 * ks]);
    const __m128 a0 = _mm_loadu_ps(a + j), a1 = _mm_loadu_ps(a + j + 4);
    const __m128 b0 = _mm_loadu_ps(a + k - 2), b1 = _mm_loadu_ps(a + k - 6);
    const __m128 ar = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 ai = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 br = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(0, 2, 0, 2));  // a[k], a[k-2], ...
    const __m128 bi = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 xr = _mm_sub_ps(ar, br), xi = _mm_add_ps(ai, bi);
    const __m128 yr = kPost ? _mm_sub_ps(_mm_mul_ps(wr, xr), _mm_mul_ps(wi, xi))
                            : _mm_add_ps(_mm_mul_ps(wr, xr), _mm_mul_ps(wi, xi));
    const __m128 yi = kPost ? _mm_add_ps(_mm_mul_ps(wr, xi), _mm_mul_ps(wi, xr))
                            : _mm_sub_ps(_mm_mul_ps(wr, xi), _mm_mul_ps(wi, xr));
    const __m128 nar = _mm_sub_ps(ar, yr), nai = _mm_sub_ps(ai, yi);
    const __m128 nbr = _mm_add_ps(br, yr), nbi = _mm_sub_ps(bi, yi);
    _mm_storeu_ps(a + j, _mm_unpacklo_ps(nar, nai));
    _mm_storeu_ps(a + j + 4, _mm_unpackhi_ps(nar, nai));
    const __m128 lo = _mm_unpacklo_ps(nbr, nbi), hi = _mm_unpackhi_ps(nbr, nbi);
    _mm_storeu_ps(a + k - 2, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(a + k - 6, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  }
  RealStepScalar<kPost>(n, a, nc, c, j);
}
void FFTRealPostSSE2(int n, float *a, int nc, const float *c) { RealStepSSE2<true>(n, a, nc, c); }
void FFTRealPreSSE2(int n, float *a, int nc, const float *c) { RealStepSSE2<false>(n, a, nc, c); }

void DCTSubStepSSE2(int n, float *a, int nc, const float *c) {
  const int m = n / 2;
  const int ks = nc / n;
  int j = 1;
  for (; j + 3 < m; j += 4) {
    const int k = n - j;
    const int kk = ks * j;
    const __m128 ck = _mm_setr_ps(c[kk], c[kk + ks], c[kk + 2 * ks], c[kk + 3 * ks]);
    const __m128 cn = _mm_setr_ps(c[nc - kk], c[nc - kk - ks], c[nc - kk - 2 * ks], c[nc - kk - 3 * ks]);
    const __m128 wr = _mm_sub_ps(ck, cn), wi = _mm_add_ps(ck, cn);
    const __m128 aj = _mm_loadu_ps(a + j);
    const __m128 raw = _mm_loadu_ps(a + k - 3);
    const __m128 ak = _mm_shuffle_ps(raw, raw, _MM_SHUFFLE(0, 1, 2, 3));  // a[k], a[k-1], ...
    const __m128 x = _mm_sub_ps(_mm_mul_ps(wi, aj), _mm_mul_ps(wr, ak));
    _mm_storeu_ps(a + j, _mm_add_ps(_mm_mul_ps(wr, aj), _mm_mul_ps(wi, ak)));
    _mm_storeu_ps(a + k - 3, _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  DCTSubStepFrom(n, a, nc, c, j);
}

void DCTUnfoldSSE2(int n, float *a) {
  int j = 2;
  // Reads a[j .. j+7] and writes a[j-1 .. j+6]: the next group's reads lie
  // past this group's writes.
  for (; j + 7 < n; j += 8) {
    const __m128 e = _mm_loadu_ps(a + j), f = _mm_loadu_ps(a + j + 4);
    const __m128 even = _mm_shuffle_ps(e, f, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(e, f, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 d = _mm_sub_ps(even, odd), s = _mm_add_ps(even, odd);
    _mm_storeu_ps(a + j - 1, _mm_unpacklo_ps(d, s));
    _mm_storeu_ps(a + j + 3, _mm_unpackhi_ps(d, s));
  }
  DCTUnfoldFrom(n, a, j);
}
#endif

}  // namespace

namespace kyr {

const FFTCoreKernels &FFTScalarKernels() {
  static const FFTCoreKernels k{ComplexCoreScalar<1>, ComplexCoreScalar<-1>, FFTRealPostScalar,
                                FFTRealPreScalar,     DCTSubStepScalar,      DCTUnfoldScalar};
  return k;
}

const FFTCoreKernels *FFTSSE2Kernels() {
#ifdef KYR_FFT_SSE2
  static const FFTCoreKernels k{ComplexCoreSSE2<1>, ComplexCoreSSE2<-1>, FFTRealPostSSE2,
                                FFTRealPreSSE2,     DCTSubStepSSE2,      DCTUnfoldSSE2};
  return &k;
#else
  return nullptr;
#endif
}

const FFTCoreKernels &FFTActiveKernels() {
  static const FFTCoreKernels &active =
      FFTSSE2Kernels() && ProcessorHasSIMD() ? *FFTSSE2Kernels() : FFTScalarKernels();
  return active;
}

}  // namespace kyr

namespace {

void FFTRealPost(int n, float *a, int nc, const float *c) { kyr::FFTActiveKernels().real_post(n, a, nc, c); }
void FFTRealPre(int n, float *a, int nc, const float *c) { kyr::FFTActiveKernels().real_pre(n, a, nc, c); }
void DCTSubStep(int n, float *a, int nc, const float *c) {
  kyr::FFTActiveKernels().dct_sub_step(n, a, nc, c);
  a[n / 2] *= c[0];
}

}  // namespace

void RealFFT(int n, int sign, float *a, int32_t *ip, float *w) {
  int nw = ip[0];
  if (4 * nw < n) {
    nw = n / 4;
    FFTMakeTwiddles(nw, ip, w);
  }
  int nc = ip[1];
  if (4 * nc < n) {
    nc = n / 4;
    FFTMakeCosines(nc, ip, w + nw);
  }
  const float *c = w + nw;
  if (sign >= 0) {
    if (n >= 4) FFTForwardCore(n, a, ip, nw, w);
    if (n > 4) FFTRealPost(n, a, nc, c);
    const float x = a[0] - a[1];
    a[0] += a[1];
    a[1] = x;
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) FFTRealPre(n, a, nc, c);
    if (n >= 4) FFTBackwardCore(n, a, ip, nw, w);
  }
}

void FastDCT(int n, int sign, float *a, int32_t *ip, float *w) {
  int nw = ip[0];
  if (4 * nw < n) {
    nw = n / 4;
    FFTMakeTwiddles(nw, ip, w);
  }
  int nc = ip[1];
  if (nc < n) {
    nc = n;
    FFTMakeCosines(nc, ip, w + nw);
  }
  const float *c = w + nw;
  // The forward DCT runs the complex core in its negative-exponent direction
  // first; the inverse runs it positive last.
  if (sign < 0) {
    const float x = a[n - 1];
    for (int j = n - 2; j >= 2; j -= 2) {
      a[j + 1] = a[j] - a[j - 1];
      a[j] += a[j - 1];
    }
    a[1] = a[0] - x;
    a[0] += x;
    if (n > 4) FFTRealPre(n, a, nc, c);
    if (n >= 4) FFTBackwardCore(n, a, ip, nw, w);
  }
  DCTSubStep(n, a, nc, c);
  if (sign >= 0) {
    if (n >= 4) FFTForwardCore(n, a, ip, nw, w);
    if (n > 4) FFTRealPost(n, a, nc, c);
    const float x = a[0] - a[1];
    a[0] += a[1];
    kyr::FFTActiveKernels().dct_unfold(n, a);
    a[n - 1] = x;
  }
}

namespace kyr {

uint32_t FFTWorkAreaInts(uint32_t n) {
  const uint32_t half = n / 2;
  uint32_t root = 0;
  while (uint64_t{root} * root < half) ++root;
  return 2 + root;
}

}  // namespace kyr
