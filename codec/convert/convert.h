// The pixel converters' framework: the planes a conversion reads, the
// per-layout descriptors of row routines, the per-call conversion state and
// the whole-rectangle driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/convert/tables.h"
#include "codec/convert/timing.h"

namespace kyr::convert {

// Copy flag bits.
constexpr uint32_t kFlagSwapChroma = 0x10000;
constexpr uint32_t kFlagGrey = 0x20000;
constexpr uint32_t kFlagWholeRect = 0x80000000u;
inline int ScalingMode(uint32_t flags) { return static_cast<int>((flags >> 28) & 7); }

// The decoded frame as the converters read it. chroma1 holds the V samples
// and chroma2 the U samples (the swap flag exchanges the roles); both cover
// chroma_width x chroma_height samples, one per 2x2 luma block.
struct VexoPlanes {
  const uint8_t *luma = nullptr;
  int64_t luma_pitch = 0;
  int32_t width = 0, height = 0;  // of the luma plane
  const uint8_t *chroma1 = nullptr;
  const uint8_t *chroma2 = nullptr;
  int64_t chroma_pitch = 0;
  int32_t chroma_width = 0, chroma_height = 0;
  const uint8_t *alpha = nullptr;  // null: no alpha plane
  int64_t alpha_pitch = 0;
};

// The plane set as the container allocates it: luma (plane width x plane
// height, pitch plane width), then the first and the second chroma plane
// (half width, half height). Answers false for sizes that cannot be such a
// plane set (odd or non-positive, or larger than 65536 per side).
bool PackedPlanes(const uint8_t *luma, int32_t plane_width, int32_t plane_height,
                  const uint8_t *alpha, VexoPlanes *out);

// The source rectangle and where it goes.
struct BlitRect {
  int32_t dst_x, dst_y;
  int32_t src_x, src_y, width, height;
};

struct BlitState;
using PairFn = void (*)(BlitState &, int32_t units);
using RowFn = void (*)(BlitState &, int32_t x, int32_t n);
using EdgeFn = int32_t (*)(BlitState &, int32_t n, int32_t x);

struct PairSlot {
  int step;  // log2 of the source pixels converted per inner round
  PairFn fn;
};
struct EdgeSlot {
  RowFn row;
  EdgeFn edge;
};

// Slot order of the six pair routines.
enum PairIndex { kColourEven, kColourOdd, kGrey, kWideColourEven, kWideColourOdd, kWideGrey };
// Slot order of the eight edge pairs.
enum EdgeIndex {
  kEdgeColour,
  kEdgeGrey,
  kEdgeWideColour,
  kEdgeWideGrey,
  kEdgeTallColour,
  kEdgeTallGrey,
  kEdgeBigColour,
  kEdgeBigGrey
};

enum class Layout16Source { kNone, kInitCode, kCode7, kCode8 };

// One destination layout family. Immutable; its timing votes live apart
// (timing.h), indexed by id.
struct VexoBlitFormat {
  int id;
  int bytes;  // per destination pixel
  bool packed_yuv;
  bool has_alpha;
  Layout16Source layout16;
  PairSlot plain[6];
  PairSlot simd[6];
  EdgeSlot edges[8];
};

// Per-call conversion state: row pointers that the routines advance, the
// routines the driver calls, and the timing of this call.
struct BlitState {
  uint8_t *row_a = nullptr, *row_b = nullptr;
  const uint8_t *luma0 = nullptr, *luma1 = nullptr;
  const uint8_t *alpha0 = nullptr, *alpha1 = nullptr;
  const uint8_t *u = nullptr, *v = nullptr;
  ptrdiff_t undoubled_pitch = 0;
  bool swap = false;  // exchange the red and blue (U and V) positions
  const ColourTables *tables = nullptr;
  const Layout16 *layout16 = nullptr;

  PairFn body_even = nullptr, body_odd = nullptr;
  PairFn pair_even = nullptr, pair_odd = nullptr;  // called by the height-doubling steps
  RowFn row = nullptr;
  EdgeFn edge = nullptr;
  uint8_t *scratch0 = nullptr, *scratch1 = nullptr;

  // Height-doubling choice in progress.
  VoteState *rows_vote = nullptr;
  PairFn candidate_even = nullptr, candidate_odd = nullptr;
  bool measuring_rows = false;
  const CycleCounter *counter = nullptr;
  bool counter_usable = false;
  int group = 4;  // source pixels per inner round of the selected body
};

// Set-up of one conversion: chooses the routines into the state, answers the
// destination row step (pitch, doubled in modes 1 and 4) and the row skip.
// pitch is never changed in place, so two set-ups of one conversion agree.
struct SetupResult {
  ptrdiff_t pitch;
  ptrdiff_t row_skip;
  int vote_index;  // the alignment vote this conversion uses
};
SetupResult VexoBlitSetup(const VexoBlitFormat &format, uint32_t flags, ptrdiff_t pitch,
                          int32_t width, int32_t rows, FormatVotes &votes, BlitState &state);

// Converts the whole rectangle. Does nothing for null pointers, empty sizes
// and rectangles outside the planes.
void VexoBlitFrame(const VexoBlitFormat &format, uint8_t *dst, ptrdiff_t pitch,
                   const VexoPlanes &planes, BlitRect rect, uint32_t flags);

// Whether the rectangle (after the mode's row halving) lies in the planes.
bool RectInsidePlanes(const VexoPlanes &planes, const BlitRect &rect, int mode, bool need_alpha);

// The eleven descriptors.
enum FormatId {
  kFmt32Bgr,
  kFmt32Rgb,
  kFmt32Bgra,
  kFmt32Rgba,
  kFmt24Bgr,
  kFmt24Rgb,
  kFmt16,
  kFmt4444,
  kFmt1555,
  kFmtYuy2,
  kFmtUyvy,
  kFormatCount
};
const VexoBlitFormat &Format(FormatId id);

// The SSE2 pair routines of a descriptor, filled over the plain ones when
// the processor has them (simd.cpp).
void FillSimdSlots(FormatId id, PairSlot slots[6]);

// The 16-bit layout that YUV_init chose last.
const Layout16 &CurrentLayout16();

// YV12 plane copy.
void VexoCopyYV12(uint8_t *dst, int32_t dst_x, int32_t dst_y, ptrdiff_t pitch, int32_t dst_height,
                  const VexoPlanes &planes, int32_t src_x, int32_t src_y, int32_t width,
                  int32_t height, uint32_t flags);

}  // namespace kyr::convert
