// Builds Vexo movies byte by byte for tests: header, track tables, index and
// records that the test supplies. Independent of the encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

struct VexoTrackSpec {
  uint32_t largest_decoded;
  uint32_t format;
  uint32_t id;
};

struct VexoMovieSpec {
  std::string magic = "VXOi";
  uint32_t width = 32, height = 16;
  uint32_t rate_numerator = 30, rate_denominator = 1;
  uint32_t flags = 0;
  uint32_t total_frames = 0;  // 0: as many as there are records
  std::vector<VexoTrackSpec> tracks;
  std::vector<std::vector<uint8_t>> records;  // each padded to a multiple of 4
  std::vector<bool> key;                      // per record; missing means key
};

// The whole movie. The header's largest-frame word is the largest record.
std::vector<uint8_t> BuildVexoMovie(const VexoMovieSpec &asked);

// Appends little-endian words.
void PutLE32(std::vector<uint8_t> &out, uint32_t v);

// A frame record from its parts: one packet per track (empty vector: L = 0;
// otherwise D then the block bytes), then alpha, luma and chroma bytes with
// the length words the revision calls for.
struct VexoRecordSpec {
  struct Packet {
    uint32_t decoded = 0;
    std::vector<uint8_t> blocks;
    bool present = false;
  };
  std::vector<Packet> packets;
  std::vector<uint8_t> alpha;  // written when the movie has alpha
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;  // both chroma planes, as they follow the luma
};
std::vector<uint8_t> BuildVexoRecord(const VexoRecordSpec &asked, bool alpha, bool luma_word);

}  // namespace kyrtest
