// Whole test movies: key and delta frames made with the test plane writer
// and sound packets made with the test audio writer, with the pixels and
// packets each frame should give, so tests can check decoding end to end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

struct FixtureTrack {
  uint32_t format;  // rate in the low bits plus the coder, stereo and 16-bit bits
  uint32_t id = 0;
};

struct FixtureOptions {
  uint32_t width = 32, height = 16;  // any size: planes are rounded up
  uint32_t frames = 10;
  uint32_t rate_numerator = 30, rate_denominator = 1;
  uint32_t key_interval = 4;  // frame k is a key frame when k % interval == 0
  bool raw_blocks = false;    // raw 64-colour blocks: large frames
  bool grey = false;
  // Delta frames keep whole 16x16 luma blocks (with their chroma), so the
  // change map has unchanged blocks; else they keep every other 8x8 block.
  bool keep_whole_blocks = false;
  std::string magic = "VXOi";
  std::vector<FixtureTrack> tracks;
};

struct FixtureMovie {
  std::vector<uint8_t> bytes;
  // Per frame: the luma plane (plane width x height, width = header width
  // rounded up to 8) and the two chroma planes as stored.
  uint32_t luma_width = 0, luma_height = 0, chroma_width = 0, chroma_height = 0;
  std::vector<std::vector<uint8_t>> luma, chroma1, chroma2;
  // Per track, per frame: the packet's coded blocks and decoded size.
  std::vector<std::vector<std::vector<uint8_t>>> packets;
  std::vector<std::vector<uint32_t>> decoded_sizes;
};

FixtureMovie MakeFixtureMovie(const FixtureOptions &options);

// The PCM a fresh decoder makes of track t's packets, in order.
std::vector<uint8_t> FixturePCM(const FixtureMovie &movie, const FixtureOptions &options, uint32_t t);

// Writes bytes to a new file (prefix bytes of filler first); answers its path.
std::string WriteTempFile(const std::vector<uint8_t> &bytes, const std::string &name, size_t prefix = 0);

}  // namespace kyrtest
