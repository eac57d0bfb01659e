// Makes the player's end logo: a one-frame Vexo movie of 224 x 252 at 10
// frames a second, no sound, 14848 bytes, written as a list of byte values
// for the player's data (and, given a second name, as a movie file).
//   vexo_make_logo OUT.inc [OUT.vxo]
//
// The planes are written with a plane writer that knows only uniform and
// two-colour blocks, which is all the picture needs: a dark band of rows in
// slowly changing grey, with the word VEXO in large letters and a bar below.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/plane_writer.h"

namespace {

constexpr uint32_t kWidth = 224, kHeight = 252;
constexpr uint32_t kPlaneHeight = 256;  // rounded up to whole blocks
constexpr uint32_t kChromaWidth = 112, kChromaHeight = 128;
constexpr uint32_t kFileBytes = 14848;

// 5 x 7 letters, one byte a row, bit 4 leftmost.
constexpr uint8_t kLetters[4][7] = {
    {0x11, 0x11, 0x11, 0x11, 0x0A, 0x0A, 0x04},  // V
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
};
constexpr uint32_t kScale = 6, kGap = 2;  // letter pixels, gap in letter pixels

uint8_t Background(uint32_t block_row) { return uint8_t(24 + block_row * 2); }

// The luma picture, pixel by pixel.
std::vector<uint8_t> LumaPicture() {
  std::vector<uint8_t> y(kWidth * kPlaneHeight);
  for (uint32_t row = 0; row < kPlaneHeight; ++row)
    for (uint32_t x = 0; x < kWidth; ++x) y[row * kWidth + x] = Background(row / 8);
  const uint32_t word_width = (4 * 5 + 3 * kGap) * kScale, word_height = 7 * kScale;
  const uint32_t left = (kWidth - word_width) / 2, top = 96;
  for (uint32_t l = 0; l < 4; ++l)
    for (uint32_t r = 0; r < 7; ++r)
      for (uint32_t c = 0; c < 5; ++c) {
        if (!((kLetters[l][r] >> (4 - c)) & 1)) continue;
        for (uint32_t dy = 0; dy < kScale; ++dy)
          for (uint32_t dx = 0; dx < kScale; ++dx)
            y[(top + r * kScale + dy) * kWidth + left + (l * (5 + kGap) + c) * kScale + dx] = 235;
      }
  // The bar under the word.
  for (uint32_t row = top + word_height + 12; row < top + word_height + 18; ++row)
    for (uint32_t x = left; x < left + word_width; ++x) y[row * kWidth + x] = 200;
  return y;
}

// Each block uniform or of two colours.
std::vector<uint8_t> WriteLuma(const std::vector<uint8_t> &y) {
  kyrtest::PlaneWriter w(kWidth);
  for (uint32_t by = 0; by < kPlaneHeight / 8; ++by) {
    w.BeginRow();
    for (uint32_t bx = 0; bx < kWidth / 8; ++bx) {
      const uint8_t c0 = Background(by);
      uint8_t c1 = c0;
      uint8_t bits[8] = {};
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
          const uint8_t p = y[(by * 8 + r) * kWidth + bx * 8 + c];
          if (p != c0) c1 = p, bits[r] |= uint8_t(1u << c);
        }
      if (c1 == c0)
        w.Fill(c0);
      else
        w.Pattern(c0, c1, bits);
    }
  }
  return w.Finish();
}

// A blue tint everywhere but under the word and its bar.
std::vector<uint8_t> WriteChroma(uint8_t tint) {
  kyrtest::PlaneWriter w(kChromaWidth);
  for (uint32_t by = 0; by < kChromaHeight / 8; ++by) {
    w.BeginRow();
    for (uint32_t bx = 0; bx < kChromaWidth / 8; ++bx) {
      const bool word = by >= 6 && by <= 9 && bx >= 1 && bx <= 12;
      w.Fill(word ? 128 : tint);
    }
  }
  return w.Finish();
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PadTo4(std::vector<uint8_t> &v) {
  while (v.size() % 4) v.push_back(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vexo_make_logo OUT.inc [OUT.vxo]\n");
    return 2;
  }
  // The frame record: the luma plane with its length word, then both chroma
  // planes, then zeros up to the logo's documented size.
  std::vector<uint8_t> luma = WriteLuma(LumaPicture());
  PadTo4(luma);
  std::vector<uint8_t> record;
  Put32(record, uint32_t(luma.size() + 4));
  record.insert(record.end(), luma.begin(), luma.end());
  for (uint8_t tint : {uint8_t(112), uint8_t(150)}) {
    const std::vector<uint8_t> chroma = WriteChroma(tint);
    record.insert(record.end(), chroma.begin(), chroma.end());
  }
  PadTo4(record);
  constexpr uint32_t kHeaderBytes = 44, kIndexBytes = 8;
  if (record.size() > kFileBytes - kHeaderBytes - kIndexBytes) {
    std::fprintf(stderr, "vexo_make_logo: the picture takes %zu bytes, more than the logo has\n", record.size());
    return 1;
  }
  record.resize(kFileBytes - kHeaderBytes - kIndexBytes, 0);

  std::vector<uint8_t> movie = {'V', 'X', 'O', 'i'};
  Put32(movie, kFileBytes - 8);
  for (uint32_t word : {1u, uint32_t(record.size()), 1u, kWidth, kHeight, 10u, 1u, 0u, 0u}) Put32(movie, word);
  Put32(movie, (kHeaderBytes + kIndexBytes) | 1u);  // the key frame
  Put32(movie, uint32_t(kHeaderBytes + kIndexBytes + record.size()));
  movie.insert(movie.end(), record.begin(), record.end());

  std::string list;
  for (size_t i = 0; i < movie.size(); ++i) list += std::to_string(movie[i]) + (i % 24 == 23 ? ",\n" : ",");
  list += "\n";
  std::ofstream inc(argv[1], std::ios::trunc);
  inc << list;
  if (!inc) return 1;
  if (argc == 3) {
    std::ofstream vxo(argv[2], std::ios::binary | std::ios::trunc);
    vxo.write(reinterpret_cast<const char *>(movie.data()), std::streamsize(movie.size()));
    if (!vxo) return 1;
  }
  return 0;
}
