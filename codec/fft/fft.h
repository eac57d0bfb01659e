// Single-precision real FFT and DCT, in place, with trigonometric tables kept
// in two caller-owned arrays (ip: integers, w: floats).
//
// A caller sets ip[0] = 0 once; the first call builds the tables, later calls
// of the same or a shorter length only read them. Nothing is shared between
// callers, so transforms with their own table pairs may run on any threads at
// once. A pair serves one kind of transform (the cosine tables differ).
#pragma once

#include <cstdint>

// Packed real spectrum: a[0] = R[0], a[1] = R[n/2], a[2k] = R[k],
// a[2k+1] = I[k] for 0 < k < n/2, with R[k] = sum a[j] cos(2 pi j k / n) and
// I[k] = sum a[j] sin(2 pi j k / n) (positive sine).
// sign >= 0: forward transform into the packed layout. sign < 0: unscaled
// inverse from it (forward then inverse multiplies by n/2).
void RealFFT(int n, int sign, float *a, int32_t *ip, float *w);

// sign < 0: forward DCT-II, C[k] = sum a[j] cos(pi (j + 1/2) k / n).
// sign >= 0: unscaled DCT-III with a[0] at full weight,
// b[k] = sum a[j] cos(pi j (k + 1/2) / n).
void FastDCT(int n, int sign, float *a, int32_t *ip, float *w);

namespace kyr {

// Integers the ip array needs for transforms up to length n: 2 plus the
// square root of n/2, rounded up.
uint32_t FFTWorkAreaInts(uint32_t n);
// Floats the w array needs for transforms up to length n.
constexpr uint32_t RealFFTTableFloats(uint32_t n) { return n / 2; }
constexpr uint32_t FastDCTTableFloats(uint32_t n) { return n / 4 + n; }

// The stages that have a vector form. The complex cores of n/2 points,
// (a[2j], a[2j+1]), to natural order with exponent exp(+2 pi i j k / (n/2))
// (forward) or exp(-...) (backward), using the twiddles that a transform of
// length n or more has built in w; the real post- and pre-steps and the DCT
// step with the nc cosines at c; the inverse DCT's closing sums.
using FFTCoreFn = void (*)(int n, float *a, int32_t *ip, int nw, const float *w);
using FFTCosineStepFn = void (*)(int n, float *a, int nc, const float *c);
using DCTUnfoldFn = void (*)(int n, float *a);
struct FFTCoreKernels {
  FFTCoreFn forward;
  FFTCoreFn backward;
  FFTCosineStepFn real_post;
  FFTCosineStepFn real_pre;
  FFTCosineStepFn dct_sub_step;  // without its final a[n/2] *= c[0]
  DCTUnfoldFn dct_unfold;
};
// The scalar cores, the SSE2 ones (null when not built), and those in use.
const FFTCoreKernels &FFTScalarKernels();
const FFTCoreKernels *FFTSSE2Kernels();
const FFTCoreKernels &FFTActiveKernels();

}  // namespace kyr
