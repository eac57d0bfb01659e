// RLA still images: run-length coded scan lines, with the depth, texture
// coordinate and normal channels a renderer may add shown as extra panels
// to the right of the picture.
#pragma once

#include "kyrfile.h"

#include <cstdint>

namespace kyr {

constexpr uint32_t kRLAHeaderBytes = 740;
constexpr uint32_t kRLAMaxSide = 4096;

// Auxiliary channel bits, in the order their planes follow the colour.
enum RLAAuxBit : uint32_t {
  kRLADepth = 1u << 0,     // Z
  kRLATexture = 1u << 3,   // U (U and V)
  kRLANormal = 1u << 4,    // N
};
// The letters of bits 0 to 13 and their byte planes per scan line.
constexpr char kRLAAuxLetters[] = "ZEOUNRCBIGTVWM";
constexpr uint8_t kRLAAuxPlanes[14] = {4, 1, 2, 8, 4, 4, 1, 3, 2, 3, 3, 8, 3, 2};

struct RLAFile {
  uint32_t output_width;  // (1 + extra panels) x width
  uint32_t height;
  uint32_t has_matte;
  KYRFile *file;
  uint64_t file_size;
  uint64_t data_start;    // 740 + 4 x height
  uint64_t data_size;
  uint32_t width;
  uint32_t aux_flags;
  uint32_t *table;        // scan-line offsets from the data start, top line first
};

// Null when the file does not open, or its header or scan-line table does
// not read whole or is not one we read.
RLAFile *RLAFileOpen(const char *name);
// The whole image: height rows of output_width pixels (red, green, blue,
// matte), row r at buffer + r x pitch bytes. A damaged scan line decodes
// only as far as its data goes, and only into its own row.
void RLAFileGet(RLAFile *rla, uint8_t *buffer, uint32_t pitch);
// Closes and frees *rla and clears it; a cleared handle does nothing.
void RLAFileClose(RLAFile **rla);

// One run-length coded byte plane of size bytes into count values step
// bytes apart.
void RLAUnpackRun(const uint8_t *src, uint64_t size, uint8_t *dest, uint32_t step, uint32_t count);
// Floats to bytes over lo..hi (either way round): 0 at or beyond lo, 255 at
// or beyond hi, rounded between; NaN gives 0.
void RLAFloatToByte(const float *values, uint8_t *out, uint32_t step, uint32_t count, float lo, float hi);

}  // namespace kyr
