// QuickTime movie files for tests, written from the file format: the
// movie atom (optionally compressed), video and sound tracks, sample tables
// in every form the reader takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

struct QtTrackPlan {
  std::string handler = "vide";  // or "soun"
  std::string format = "raw ";
  bool enabled = true;
  uint32_t header_width = 0, header_height = 0;  // display size
  // Video description.
  uint32_t width = 0, height = 0, depth = 24;
  std::vector<std::array<uint8_t, 3>> color_table;  // red, green, blue; empty: none given
  // Sound description.
  uint32_t channels = 1, bits = 16, rate = 8000;
  uint32_t media_scale = 600;
  // Video: one sample each with its duration (media units). Sound: the
  // whole track's bytes, one sample frame a sample, each lasting
  // sound_delta media units.
  std::vector<std::vector<uint8_t>> samples;
  std::vector<uint32_t> durations;
  std::vector<uint8_t> sound;
  uint32_t sound_delta = 1;
  uint32_t samples_per_chunk = 1;
  uint64_t empty_edit = 0;  // movie units of an empty edit first; 0: none
  int64_t media_start = -1; // with an edit list: the media time shown first
};

struct QtMoviePlan {
  uint32_t time_scale = 600;
  uint64_t duration = 0;  // movie units
  std::vector<QtTrackPlan> tracks;
  bool movie_first = false;   // 'moov' before 'mdat'
  bool co64 = false;          // 64-bit chunk offsets
  bool compressed = false;    // 'cmov'
  bool large_data = false;    // 'mdat' with a 64-bit size
};

std::vector<uint8_t> BuildQtMovie(const QtMoviePlan &plan);

// A JPEG of width x height red, green, blue pixels (for 'jpeg' samples).
std::vector<uint8_t> EncodeJpegRgb(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                                   int quality);

}  // namespace kyrtest
