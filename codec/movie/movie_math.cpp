/*
 * Turns header fields, open flags and rates into the sizes, limits and times that opening and
 * playback work with. The functions share no state and can be called in any order. Rates are
 * fractions, numerator over denominator, and zero parts that would break a division are caught.
 * Results too large for 32 bits are mostly capped instead of wrapping.
 */
#include "codec/movie/movie_math.h"

namespace kyr {

VexoGeometry ComputeVexoGeometry(const VexoHeader &h, uint32_t open_flags) {
  VexoGeometry g{};
  // Chroma is half size, rounded up to 8, which makes luma a multiple of 16: width 100 gives
  // chroma 56, luma 112 and 7 blocks.
  g.chroma_width = ((h.width + 1) / 2 + 7) & ~7u;
  g.chroma_height = ((h.height + 1) / 2 + 7) & ~7u;
  g.luma_width = g.chroma_width * 2;
  g.luma_height = g.chroma_height * 2;
  g.blocks_across = g.luma_width / 16;
  g.block_count = g.blocks_across * (g.luma_height / 16);
  uint32_t flags = (open_flags | (h.flags & kVexoGrey)) & ~(7u << kScaleShift);
  if (!(h.flags & kVexoAlpha)) flags &= ~kOpenAlpha;
  uint32_t mode = 0;
  // Mode 7 turns scaling off even if the header asks for it; 0 takes the header's mode; others
  // override it.
  if (ScaleMode(open_flags) != 7) {
    mode = ScaleMode(open_flags) ? ScaleMode(open_flags) : ScaleMode(h.flags);
    flags |= mode << kScaleShift;
  }
  g.display_width = ModeDoublesWidth(mode) ? h.width * 2 : h.width;
  g.display_height = ModeDoublesHeight(mode) ? h.height * 2 : h.height;
  g.effective_flags = flags | VexoRevisionFlags(VexoRevision(h));
  return g;
}

uint32_t RoundedFramesPerSecond(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return 1;
  const uint64_t s = (uint64_t{numerator} + denominator / 2) / denominator;
  // At least 1, so VexoFillRecentStats can subtract 1 without wrapping.
  return s < 1 ? 1 : uint32_t(s > UINT32_MAX ? UINT32_MAX : s);
}

PeakRate ScanPeakRate(const uint32_t *index, uint32_t frames, uint32_t s) {
  PeakRate p{0, 0, true};
  for (uint32_t i = 0; i < frames; ++i) p.all_key = p.all_key && (index[i] & 1);
  uint32_t best = 0;
  bool found = false;
  for (uint64_t i = 0; i + s < frames; ++i) {
    const uint32_t d = index[i + s] - index[i];
    // Strictly greater, so the earliest of equal spans is kept.
    if (d > best) best = d, p.frame = uint32_t(i), found = true;
  }
  if (found) {
    p.rate = best;
  } else {
    p.frame = 0;
    // Without a usable span the movie's average stands in: 50,000 bytes in 10 frames with s = 30
    // give 150,000.
    const uint64_t span = uint64_t(index[frames] - index[0]) * s / (frames ? frames : 1);
    p.rate = uint32_t(span > UINT32_MAX ? UINT32_MAX : span);
  }
  return p;
}

uint32_t ScaledTrackRate(uint32_t rate, uint32_t hn, uint32_t hd, uint32_t pn, uint32_t pd) {
  // Keeps the divisor nonzero. Otherwise 22050 Hz at 15/1 played at 30/1 becomes 44100.
  if (pn == 0 || pd == 0 || hn == 0) return rate;
  // round(rate x hd x pn / (hn x pd)); 96-bit safe by splitting the product.
  const unsigned __int128 num = (unsigned __int128)rate * hd * pn;
  const unsigned __int128 den = (unsigned __int128)hn * pd;
  const unsigned __int128 r = (num + den / 2) / den;
  return r > UINT32_MAX ? UINT32_MAX : uint32_t(r);
}

uint32_t TwoFrameTime(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 2000;
  const uint64_t t = 2000ull * denominator / numerator;
  return t > UINT32_MAX ? UINT32_MAX : uint32_t(t);
}

int32_t EndRegionFrame(uint32_t frames, uint32_t hn, uint32_t hd) {
  // At 30/1 the tail is 22 frames, so 300 frames give 278.
  const int64_t tail = hd ? int64_t(uint64_t{hn} * 3 / (uint64_t{hd} * 4)) : 0;
  const int64_t f = int64_t{frames} - tail;
  return f < INT32_MIN ? INT32_MIN : int32_t(f);
}

uint32_t PrefillBytes(uint32_t bytes_per_second, uint32_t latency_ms, uint32_t ring_size) {
  // Also keeps the unsigned 750 - latency_ms from wrapping.
  if (latency_ms >= 750) return 0;
  uint64_t p = uint64_t{bytes_per_second} * (750 - latency_ms) / 1000 & ~uint64_t{3};
  if (p > ring_size) p = ring_size & ~3u;
  return uint32_t(p);
}

uint32_t DueTime(uint32_t frames, uint32_t numerator, uint32_t denominator, uint32_t clock_scale) {
  if (numerator == 0) return 0;
  // Whole milliseconds are taken before scaling: 30 frames at 15/1 are 2000 ms, and a clock_scale
  // of 32768 halves that.
  const unsigned __int128 due =
      (unsigned __int128)frames * 1000 * denominator / numerator * clock_scale / 65536;
  return due > UINT32_MAX ? UINT32_MAX : uint32_t(due);
}

// Truncated, 33 ms at 30/1, so adding it up drifts: 30 frames make 990 ms where DueTime gives
// 1000.
uint32_t FrameDuration(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  const uint64_t t = 1000ull * denominator / numerator;
  return t > UINT32_MAX ? UINT32_MAX : uint32_t(t);
}

}  // namespace kyr
