// AVI files for tests, written from the file format (not through our
// writer): streams with their headers and formats, 'movi' chunks in rounds
// (optionally in 'rec ' lists), palette changes, 'idx1' relative to 'movi',
// absolute, damaged or left out, and the rest of the chunks in an 'AVIX'
// continuation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kyrtest {

struct AviPaletteChange {
  size_t before_chunk;  // written just before this chunk of the stream
  uint8_t first;
  std::vector<std::array<uint8_t, 3>> colours;  // red, green, blue
};

struct AviStreamPlan {
  std::string type = "vids";  // or "auds"
  std::string handler = "DIB ";
  uint32_t scale = 1, rate = 15, start = 0, length = 0;  // length 0: the chunk count (sound: bytes / block)
  uint32_t sample_size = 0;
  std::array<int16_t, 4> frame{};  // left, top, right, bottom; all 0: left empty
  std::vector<uint8_t> format;     // 'strf'
  std::string kind = "dc";         // chunk id's last two characters
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> keys;          // index flags; empty: all key frames
  std::vector<AviPaletteChange> palette_changes;
  bool named = false;  // writes 'strn' with the name's bytes (none for an empty name)
  std::string name;
};

enum class AviIndex { kRelative, kAbsolute, kNone, kDamaged };

struct AviFilePlan {
  std::vector<AviStreamPlan> streams;
  AviIndex index = AviIndex::kRelative;
  bool rec_lists = false;
  size_t avix_from_round = 0;  // rounds from this one on go into an 'AVIX' list; 0: none
};

std::vector<uint8_t> BuildAvi(const AviFilePlan &plan);

// A BITMAPINFOHEADER with `colours` (blue, green, red, 0 each) or bit masks after it.
std::vector<uint8_t> BitmapFormat(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                                  const std::vector<uint8_t> &after = {});
// A 16-byte PCM WAVEFORMAT.
std::vector<uint8_t> PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits);

uint32_t FourCc(const char *s);

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace kyrtest
