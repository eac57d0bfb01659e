/*
 * Turns test specs into bytes in two steps: BuildVexoRecord lays out one frame's packets and
 * planes, and BuildVexoMovie puts such records behind a header, track tables and an index. Both
 * work on padded copies, so the caller's spec stays as it was.
 */
#include "support/vexo_builder.h"

#include <algorithm>

namespace kyrtest {

void PutLE32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

static void PadTo4(std::vector<uint8_t> &v) {
  while (v.size() % 4) v.push_back(0);
}

std::vector<uint8_t> BuildVexoMovie(const VexoMovieSpec &asked) {
  std::vector<std::vector<uint8_t>> records = asked.records;
  uint32_t largest = 0;
  for (auto &r : records) {
    PadTo4(r);
    largest = std::max<uint32_t>(largest, uint32_t(r.size()));
  }
  const uint32_t frames = uint32_t(records.size());
  const uint32_t total = asked.total_frames ? asked.total_frames : frames;
  const uint32_t tracks = uint32_t(asked.tracks.size());
  std::vector<uint8_t> out(asked.magic.begin(), asked.magic.end());
  out.resize(4);
  PutLE32(out, 0);  // size, patched below
  for (uint32_t w : {frames, largest, total, asked.width, asked.height, asked.rate_numerator,
                     asked.rate_denominator, asked.flags, tracks})
    PutLE32(out, w);
  for (const auto &t : asked.tracks) PutLE32(out, t.largest_decoded);
  for (const auto &t : asked.tracks) PutLE32(out, t.format);
  for (const auto &t : asked.tracks) PutLE32(out, t.id);
  // The index has total + 1 words, and the first record starts right after it. With no tracks and
  // two frames, 44 bytes come before the index and 12 in it, so the first offset is 56.
  uint32_t offset = uint32_t(out.size() + 4 * (uint64_t{total} + 1));
  for (uint32_t k = 0; k <= total; ++k) {
    if (k < frames) {
      const bool key = k >= asked.key.size() || asked.key[k];
      // Bit 0 can carry the key flag because the header words and padded records keep each offset
      // a multiple of 4.
      PutLE32(out, offset | (key ? 1u : 0u));
      offset += uint32_t(records[k].size());
    } else {
      PutLE32(out, k == frames ? offset : 0);
    }
  }
  for (const auto &r : records) out.insert(out.end(), r.begin(), r.end());
  const uint32_t size = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(size >> (8 * i));
  return out;
}

std::vector<uint8_t> BuildVexoRecord(const VexoRecordSpec &asked, bool alpha, bool luma_word) {
  std::vector<uint8_t> out;
  for (const auto &p : asked.packets) {
    if (!p.present) {
      PutLE32(out, 0);
      continue;
    }
    std::vector<uint8_t> blocks = p.blocks;
    PadTo4(blocks);
    // The length is taken after padding: 5 block bytes become 8, and the word says 12.
    PutLE32(out, uint32_t(blocks.size() + 4));
    PutLE32(out, p.decoded);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  auto part = [&](const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> padded = bytes;
    PadTo4(padded);
    PutLE32(out, uint32_t(padded.size() + 4));
    out.insert(out.end(), padded.begin(), padded.end());
  };
  if (alpha) part(asked.alpha);
  if (luma_word) {
    part(asked.luma);
  } else {
    // Without a length word the luma goes in unpadded and the chroma follows at once.
    out.insert(out.end(), asked.luma.begin(), asked.luma.end());
  }
  out.insert(out.end(), asked.chroma.begin(), asked.chroma.end());
  PadTo4(out);
  return out;
}

}  // namespace kyrtest
