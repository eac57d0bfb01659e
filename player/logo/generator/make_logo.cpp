// Makes the player's end logo: a one-frame Vexo movie of 224 x 252 at 10
// frames a second, no sound, 14848 bytes, written as a list of byte values
// for the player's data (and, given a second name, as a movie file).
//   vexo_make_logo OUT.inc [OUT.vxo]
//
// The picture is drawn here (a dark gradient, the word VEXO with soft
// edges, a bar below, a blue tint) and coded as a key frame by the
// encoder's frame compressor within the room the logo's size leaves.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/frame.h"
#include "encoder/writer/writer.h"

namespace {

constexpr uint32_t kWidth = 224, kHeight = 252;
constexpr uint32_t kPlaneHeight = 256;  // rounded up to whole blocks
constexpr uint32_t kChromaWidth = 112, kChromaHeight = 128;
constexpr uint32_t kFileBytes = 14848;
constexpr uint32_t kHeaderBytes = 44, kIndexBytes = 8;

// 5 x 7 letters, one byte a row, bit 4 leftmost.
constexpr uint8_t kLetters[4][7] = {
    {0x11, 0x11, 0x11, 0x11, 0x0A, 0x0A, 0x04},  // V
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
};
constexpr uint32_t kScale = 6, kGap = 2;  // letter pixels, gap in letter pixels
constexpr uint32_t kWordLeft = (kWidth - (4 * 5 + 3 * kGap) * kScale) / 2, kWordTop = 96;
constexpr uint32_t kWordWidth = (4 * 5 + 3 * kGap) * kScale, kWordHeight = 7 * kScale;

// Coverage of the word and the bar at a pixel, 0..1, with a soft edge.
float Ink(uint32_t x, uint32_t y) {
  auto hard = [](int64_t px, int64_t py) -> bool {
    const int64_t lx = px - kWordLeft, ly = py - kWordTop;
    if (lx >= 0 && ly >= 0 && lx < int64_t(kWordWidth) && ly < int64_t(kWordHeight)) {
      const int64_t cell = lx / kScale, row = ly / kScale;
      const int64_t letter = cell / (5 + kGap), column = cell % (5 + kGap);
      if (column < 5 && ((kLetters[letter][row] >> (4 - column)) & 1)) return true;
    }
    const int64_t bar = int64_t(kWordTop + kWordHeight + 12);
    return py >= bar && py < bar + 6 && px >= int64_t(kWordLeft) && px < int64_t(kWordLeft + kWordWidth);
  };
  int covered = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) covered += hard(int64_t(x) + dx, int64_t(y) + dy) ? (dx == 0 && dy == 0 ? 4 : 1) : 0;
  return float(covered) / 12.0f;
}

void DrawPlanes(std::vector<uint8_t> &y, std::vector<uint8_t> &cr, std::vector<uint8_t> &cb) {
  y.assign(size_t(kWidth) * kPlaneHeight, 0);
  for (uint32_t r = 0; r < kPlaneHeight; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) {
      const float background = 20.0f + 40.0f * float(r) / float(kPlaneHeight);
      const float ink = Ink(c, r);
      y[size_t(r) * kWidth + c] = uint8_t(background + (235.0f - background) * ink + 0.5f);
    }
  cr.assign(size_t(kChromaWidth) * kChromaHeight, 128);
  cb.assign(cr.size(), 128);
  for (uint32_t r = 0; r < kChromaHeight; ++r)
    for (uint32_t c = 0; c < kChromaWidth; ++c) {
      const float ink = std::max(std::max(Ink(2 * c, 2 * r), Ink(2 * c + 1, 2 * r)),
                                 std::max(Ink(2 * c, 2 * r + 1), Ink(2 * c + 1, 2 * r + 1)));
      const float tint = 1.0f - ink;
      cb[size_t(r) * kChromaWidth + c] = uint8_t(128.0f + 36.0f * tint * float(kChromaHeight - r) / kChromaHeight);
      cr[size_t(r) * kChromaWidth + c] = uint8_t(128.0f - 10.0f * tint);
    }
}

// The three planes coded as one key frame within budget bytes; empty when
// the compressor fails.
std::vector<std::vector<uint8_t>> Compress(uint32_t budget) {
  std::vector<uint8_t> planes[3];
  DrawPlanes(planes[0], planes[1], planes[2]);
  kyr::VexoEncFrameState s;
  s.luma_width = kWidth;
  s.luma_height = kPlaneHeight;
  s.chroma_width = kChromaWidth;
  s.chroma_height = kChromaHeight;
  s.key = true;
  std::vector<uint8_t> recon[3][2], out[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t w = k == 0 ? kWidth : kChromaWidth, h = k == 0 ? kPlaneHeight : kChromaHeight;
    recon[k][0].assign(planes[k].size(), 0);
    recon[k][1].assign(planes[k].size(), 0);
    out[k].assign(kyr::VexoEncPlaneBound(w, h), 0);
    s.source[k] = planes[k].data();
    s.reconstruction[k][0] = recon[k][0].data();
    s.reconstruction[k][1] = recon[k][1].data();
    s.output[k] = out[k].data();
    s.output_capacity[k] = out[k].size();
  }
  for (int k = 0; k < kyr::kPlaneKinds; ++k) {
    kyr::VexoMakeRateModelDefaults(s.models[k], k);
    VexoMakeUpdateRateModel(s.models[k]);
  }
  uint32_t sizes[4] = {}, errors[4] = {};
  if (!VexoEncCompressFrame(s, budget, sizes, errors)) return {};
  std::vector<std::vector<uint8_t>> coded(3);
  for (int k = 0; k < 3; ++k) coded[k].assign(out[k].begin(), out[k].begin() + sizes[k]);
  return coded;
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
  // planes, then zeros up to the logo's documented size. The compressor's
  // rates are estimates, so the budget shrinks until the frame fits.
  VexoEncPrepareTables();
  const size_t room = kFileBytes - kHeaderBytes - kIndexBytes;
  std::vector<uint8_t> record;
  for (uint32_t budget = uint32_t(room) - 200; budget > 1000; budget -= budget / 8) {
    const std::vector<std::vector<uint8_t>> planes = Compress(budget);
    if (planes.empty()) break;
    std::vector<uint8_t> luma = planes[0];
    PadTo4(luma);
    record.clear();
    Put32(record, uint32_t(luma.size() + 4));
    record.insert(record.end(), luma.begin(), luma.end());
    record.insert(record.end(), planes[1].begin(), planes[1].end());
    record.insert(record.end(), planes[2].begin(), planes[2].end());
    PadTo4(record);
    if (record.size() <= room) break;
  }
  if (record.empty() || record.size() > room) {
    std::fprintf(stderr, "vexo_make_logo: the picture does not fit the logo's %zu bytes\n", room);
    return 1;
  }
  record.resize(room, 0);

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
