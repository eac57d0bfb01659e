// Our own reader of QuickTime movie files: the movie atom's tracks, sample
// descriptions and sample tables, with every count and offset checked
// against its atom and the file. No decoding here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kyr::qt {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

struct SampleDescription {
  uint32_t format = 0;  // the coding's four-character code
  // Video.
  uint32_t width = 0, height = 0, depth = 0;
  bool has_color_table = false;
  uint8_t color_table[256][4] = {};  // blue, green, red, 0
  // Sound.
  uint32_t channels = 0, sample_bits = 0, rate = 0;  // rate: integer part
  uint32_t frames_per_packet = 0, bytes_per_frame = 0;  // version 1 descriptions, else 0
};

struct ChunkRun {
  uint64_t offset;        // of the chunk in the file
  uint64_t first_sample;  // index of its first sample
  uint32_t samples;
};

struct Track {
  uint32_t id = 0;
  uint32_t handler = 0;  // 'vide', 'soun', ...
  bool enabled = false;
  uint32_t header_width = 0, header_height = 0;  // display size (integer part)
  uint32_t media_scale = 0;
  uint64_t media_duration = 0;
  SampleDescription description;  // the first one
  uint64_t samples = 0;           // sample count (sound: usually sample frames)
  uint32_t constant_size = 0;     // the size of every sample, or 0 when sizes are listed
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> sample_offsets;  // listed sizes only: each sample's place
  std::vector<ChunkRun> chunks;
  std::vector<uint64_t> time_counts;     // running sample count at the end of each time entry
  std::vector<uint64_t> time_starts;     // media time at the start of each time entry
  std::vector<uint32_t> time_deltas;
  // The one edit: movie time `edit_start` shows media time `media_start`.
  uint64_t edit_start = 0;
  int64_t media_start = 0;
};

struct Movie {
  uint32_t time_scale = 0;
  uint64_t duration = 0;
  std::vector<Track> tracks;
  uint64_t file_size = 0;
};

// Reads the movie structure from an open file: null with a reason on
// damage. Throws nothing.
std::optional<Movie> ReadMovie(int fd, std::string *error);
// The same from bytes in memory (the file's whole contents).
std::optional<Movie> ReadMovieBytes(const uint8_t *bytes, uint64_t size, std::string *error);

// Sample tables.
uint64_t SampleSize(const Track &t, uint64_t sample);
// The sample's place in the file, or nothing when it lies outside it.
std::optional<uint64_t> SampleOffset(const Track &t, uint64_t sample);
// Media time of a sample's start (the count of timed samples caps it).
uint64_t SampleMediaTime(const Track &t, uint64_t sample);
// The sample shown at a media time (the last one at or before it).
uint64_t SampleAtMediaTime(const Track &t, uint64_t media_time);

int64_t MovieToMedia(const Movie &m, const Track &t, uint64_t movie_time);
int64_t MediaToMovie(const Movie &m, const Track &t, int64_t media_time);

// The first sample start after movie time `after`, in movie time; -1 when
// there is none.
int64_t NextSampleTime(const Movie &m, const Track &t, uint64_t after);

// Index of the n-th track (from 1) with the handler, optionally enabled
// only; -1 when there is none.
int FindTrack(const Movie &m, uint32_t handler, uint32_t n, bool enabled_only);

}  // namespace kyr::qt
