// The per-block candidate records that the search fills, the allocation
// chooses from and the plane writer codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyr {

constexpr int kMaxCandidates = 32;

// Block types the encoder produces (the decoder's numbering), plus the
// merge's four-blocks option.
enum BlockType : uint8_t {
  kTypeSkip = 0,
  kTypeHalf = 1,
  kTypeMotion = 2,
  kTypeRun = 3,
  kTypeResidue = 4,
  kTypeIntra = 5,
  kTypeFill = 6,
  kTypeInter = 7,
  kTypePattern = 8,
  kTypeRaw = 9,
  kTypeFourBlocks = 15,
};

struct VexoEncCandidate {
  uint32_t rate;  // 1/256 bit
  uint32_t distortion;
  uint16_t param;
  uint8_t type;
};

struct VexoEncBlockRecord {
  uint32_t step_rate;
  int8_t cursor;
  int8_t count;
  int8_t dx, dy;
  uint8_t types[kMaxCandidates];
  uint16_t params[kMaxCandidates];
  uint32_t rates[kMaxCandidates];
  uint32_t distortions[kMaxCandidates];
  uint32_t chosen_param, chosen_rate, chosen_distortion, chosen_type;
  uint8_t reserved[8];
};
static_assert(sizeof(VexoEncBlockRecord) == 384);
static_assert(offsetof(VexoEncBlockRecord, types) == 8);
static_assert(offsetof(VexoEncBlockRecord, params) == 40);
static_assert(offsetof(VexoEncBlockRecord, rates) == 104);
static_assert(offsetof(VexoEncBlockRecord, distortions) == 232);
static_assert(offsetof(VexoEncBlockRecord, chosen_param) == 360);

// Run candidates' parameter: scan x 256 + threshold.
inline uint16_t RunParam(int scan, int threshold) {
  return static_cast<uint16_t>(scan * 256 + threshold);
}

}  // namespace kyr
