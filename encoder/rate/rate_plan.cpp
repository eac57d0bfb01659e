/*
 * Measures how varied each plane's bytes are and turns those complexities, with a pool of bytes,
 * into a budget per frame. A histogram holds 256 value counts with their total in slot 256, and
 * VexoEncEntropy reduces it to one number. FrameShare divides the pool after a deduction such as
 * SoundEstimate gives, FrameBudget applies floors and a cap, and ClampBudget bounds the result.
 * Nothing is kept between calls.
 */
#include "encoder/rate/rate_plan.h"

#include "encoder/rate/rate.h"

#include <algorithm>
#include <cmath>

namespace kyr {

void KeyCounts(const uint8_t *plane, size_t from, size_t to, uint32_t histogram[257]) {
  for (size_t i = from; i < to; ++i) ++histogram[plane[i]];
  // Added, not assigned, so several ranges can be counted into one histogram, which must start
  // zeroed.
  histogram[256] += static_cast<uint32_t>(to - from);
}

void DeltaCounts(const uint8_t *plane, const uint8_t *reference, uint32_t threshold, size_t from,
                 size_t to, uint32_t histogram[257]) {
  for (size_t i = from; i < to; ++i) {
    const int diff = int(plane[i]) - int(reference[i]);
    // The comparison is strict: at threshold 2 a difference of 2 is left out and 3 is counted.
    if (uint32_t(diff < 0 ? -diff : diff) > threshold) {
      ++histogram[plane[i]];
      ++histogram[256];
    }
  }
}

uint32_t VexoMakeKeyComplexity(uint32_t bytes, const uint8_t *plane) {
  uint32_t histogram[257] = {};
  KeyCounts(plane, 0, bytes, histogram);
  return ::VexoEncEntropy(histogram);
}

uint32_t VexoMakeDeltaComplexity(const uint8_t *plane, uint32_t bytes, const uint8_t *reference,
                                 uint32_t threshold) {
  uint32_t histogram[257] = {};
  DeltaCounts(plane, reference, threshold, 0, bytes, histogram);
  return ::VexoEncEntropy(histogram);
}

uint32_t VexoMakeFrameComplexity(const uint32_t bytes[kPlaneKinds], const uint8_t *const planes[kPlaneKinds],
                                 const uint8_t *const reference[kPlaneKinds], bool key,
                                 VexoEncWorkers &workers) {
  uint32_t histograms[kPlaneKinds][257];
  PlaneHistograms(bytes, workers, [&](int p, size_t from, size_t to, uint32_t *h) {
    if (key)
      KeyCounts(planes[p], from, to, h);
    else
      DeltaCounts(planes[p], reference[p], 2, from, to, h);
  }, histograms);
  // 64 bits wide so that neither the sum nor its tripling wraps before the cap.
  uint64_t sum = 0;
  for (int p = 0; p < kPlaneKinds; ++p)
    if (bytes[p]) sum += ::VexoEncEntropy(histograms[p]);
  if (key) sum = sum * 3 / 2;
  return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

uint64_t SoundEstimate(const RateTrackInputs &track, uint32_t frames, uint32_t rate_numerator,
                       uint32_t rate_denominator) {
  // Both are divisors below.
  if (rate_numerator == 0 || track.received == 0) return 0;
  unsigned __int128 due = (unsigned __int128)frames * track.bytes_per_second * rate_denominator / rate_numerator;
  // The cap also brings `due` back to 64 bits, so the next product fits in 128.
  if (due > track.still_to_produce) due = track.still_to_produce;
  const unsigned __int128 bytes = due * track.coded / track.received;
  return bytes > UINT64_MAX ? UINT64_MAX : uint64_t(bytes);
}

uint64_t FrameShare(int64_t pool, uint64_t sound, uint64_t complexity, uint64_t total_complexity,
                    uint32_t buffered) {
  const __int128 left = (__int128)pool - (__int128)sound;
  // An overdrawn pool shares out nothing, and `left` is positive for the unsigned cast.
  if (left <= 0) return 0;
  if (total_complexity != 0)
    return uint64_t((unsigned __int128)left * complexity / total_complexity);
  return buffered ? uint64_t(left / buffered) : 0;
}

uint32_t BlockTypeFloor(const uint32_t type_cost[4], uint32_t luma_pixels, uint32_t chroma_pixels,
                        bool grey, bool alpha) {
  const uint32_t fy = luma_pixels / 256 + luma_pixels / 64;
  const uint32_t fc = chroma_pixels / 256 + chroma_pixels / 64;
  uint32_t sum = type_cost[0] * fy;
  if (!grey) sum += (type_cost[1] + type_cost[2]) * fc;
  if (alpha) sum += type_cost[3] * fy;
  // 2048 units of 1/256 bit make a byte: 1500 blocks at 512 units give 768000, doubled and shifted
  // 750 bytes.
  return uint32_t(sum * 2u) >> 11;
}

uint64_t FrameBudget(uint64_t share, uint32_t target, uint32_t type_floor, uint32_t maximum) {
  share = std::max<uint64_t>(share, target / 10);
  share = std::max<uint64_t>(share, type_floor);
  // Applied last, so the maximum wins over both floors.
  return std::min<uint64_t>(share, maximum);
}

uint32_t ClampBudget(uint64_t budget, uint64_t picture_bytes) {
  // The ceiling lies below 2^30, so the narrowing cast loses nothing.
  const uint64_t limit = std::min<uint64_t>(picture_bytes * 4 + 65536, 0x3FFFFFFF);
  return uint32_t(std::min(budget, limit));
}

int64_t ClampSurplus(int64_t surplus, uint64_t target_sum) {
  // Capped before the cast, since a negative `t` would put clamp's bounds in the wrong order.
  const int64_t t = int64_t(std::min<uint64_t>(target_sum, INT64_MAX));
  return std::clamp(surplus, -t, t);
}

}  // namespace kyr
