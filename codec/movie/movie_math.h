// The arithmetic of opening and timing a movie, as pure functions. Every
// product that can pass 32 bits is taken in 64 bits.
#pragma once

#include "codec/container/vexo_container.h"

#include <cstdint>

namespace kyr {

// Open flags.
constexpr uint32_t kOpenRateOverride = 0x1000;
constexpr uint32_t kOpenPreload = 0x2000;
constexpr uint32_t kOpenTrackList = 0x4000;
constexpr uint32_t kOpenGrey = 0x20000;
constexpr uint32_t kOpenNoMMX = 0x40000;
constexpr uint32_t kOpenNeverSkip = 0x80000;
constexpr uint32_t kOpenAlpha = 0x100000;
constexpr uint32_t kOpenNoFill = 0x200000;
constexpr uint32_t kOpenReadSpeed = 0x400000;
constexpr uint32_t kOpenFileHandle = 0x800000;
constexpr uint32_t kOpenReadSize = 0x1000000;
constexpr uint32_t kOpenCustomReader = 0x2000000;
constexpr uint32_t kOpenMemory = 0x4000000;
constexpr uint32_t kOpenNoBackground = 0x8000000;
constexpr uint32_t kScaleShift = 28;

inline uint32_t ScaleMode(uint32_t flags) { return (flags >> kScaleShift) & 7; }
inline bool ModeDoublesWidth(uint32_t mode) { return mode >= 3 && mode <= 5; }
inline bool ModeDoublesHeight(uint32_t mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 5; }

struct VexoGeometry {
  uint32_t luma_width, luma_height;
  uint32_t chroma_width, chroma_height;
  uint32_t blocks_across, block_count;
  uint32_t display_width, display_height;
  uint32_t effective_flags;
};

VexoGeometry ComputeVexoGeometry(const VexoHeader &h, uint32_t open_flags);

// (numerator + denominator / 2) / denominator, at least 1.
uint32_t RoundedFramesPerSecond(uint32_t numerator, uint32_t denominator);

struct PeakRate {
  uint32_t rate;
  uint32_t frame;
  bool all_key;
};
// Scans index entries 0..frames for the busiest span of s frames.
PeakRate ScanPeakRate(const uint32_t *index, uint32_t frames, uint32_t s);

// A track's rate after a frame-rate override.
uint32_t ScaledTrackRate(uint32_t rate, uint32_t header_numerator, uint32_t header_denominator,
                         uint32_t play_numerator, uint32_t play_denominator);

// 2000 x denominator / numerator ms (2000 without a numerator).
uint32_t TwoFrameTime(uint32_t numerator, uint32_t denominator);

// The first frame of the last three quarters of a second is the one after
// this; negative for movies shorter than that.
int32_t EndRegionFrame(uint32_t frames, uint32_t header_numerator, uint32_t header_denominator);

// Silence put ahead of restarted sound: 750 ms less the device latency of
// 16-bit sound, a multiple of 4 bytes, at most the ring.
uint32_t PrefillBytes(uint32_t bytes_per_second, uint32_t latency_ms, uint32_t ring_size);

// Milliseconds from the clock start at which `frames` frames are due, scaled
// by a 16.16 clock factor.
uint32_t DueTime(uint32_t frames, uint32_t numerator, uint32_t denominator, uint32_t clock_scale);

// 1000 x denominator / numerator ms.
uint32_t FrameDuration(uint32_t numerator, uint32_t denominator);

}  // namespace kyr
