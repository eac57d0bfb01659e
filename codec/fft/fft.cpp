#include "codec/fft/fft.h"

#include <cmath>
#include <utility>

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
// ip holds the reversal of the low half of the index bits (at most
// sqrt(m) entries).
void BitReverse(int m, float *a, int32_t *ip) {
  int bits = 0;
  while ((1 << bits) < m) ++bits;
  const int q = bits / 2, r = bits - 2 * q;
  const int count = 1 << q;
  ip[0] = 0;
  for (int x = 1; x < count; ++x) ip[x] = (ip[x >> 1] >> 1) | ((x & 1) << (q - 1));
  for (int hi = 0; hi < count; ++hi) {
    for (int mid = 0; mid < (1 << r); ++mid) {
      for (int low = 0; low < count; ++low) {
        const int i = (hi << (q + r)) | (mid << q) | low;
        const int j = (ip[low] << (q + r)) | (mid << q) | ip[hi];
        if (i < j) {
          std::swap(a[2 * i], a[2 * j]);
          std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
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
void ComplexCore(int n, float *a, int32_t *ip, int nw, const float *w) {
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

void FFTForwardCore(int n, float *a, int32_t *ip, int nw, const float *w) {
  ComplexCore<1>(n, a, ip, nw, w);
}
void FFTBackwardCore(int n, float *a, int32_t *ip, int nw, const float *w) {
  ComplexCore<-1>(n, a, ip, nw, w);
}

// Turns the complex transform of the even/odd pairs into the real spectrum.
void FFTRealPost(int n, float *a, int nc, const float *c) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wr = 0.5f - c[nc - kk], wi = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wr * xr - wi * xi, yi = wr * xi + wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// The inverse of FFTRealPost, up to the factor the inverse leaves unscaled.
void FFTRealPre(int n, float *a, int nc, const float *c) {
  const int m = n / 2;
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wr = 0.5f - c[nc - kk], wi = c[kk];
    const float xr = a[j] - a[k], xi = a[j + 1] + a[k + 1];
    const float yr = wr * xr + wi * xi, yi = wr * xi - wi * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

void DCTSubStep(int n, float *a, int nc, const float *c) {
  const int m = n / 2;
  const int ks = nc / n;
  int kk = 0;
  for (int j = 1; j < m; ++j) {
    const int k = n - j;
    kk += ks;
    const float wr = c[kk] - c[nc - kk], wi = c[kk] + c[nc - kk];
    const float x = wi * a[j] - wr * a[k];
    a[j] = wr * a[j] + wi * a[k];
    a[k] = x;
  }
  a[m] *= c[0];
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
    for (int j = 2; j < n; j += 2) {
      a[j - 1] = a[j] - a[j + 1];
      a[j] += a[j + 1];
    }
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
