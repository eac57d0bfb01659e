// Decoding of Vexo planes and of a frame's planes.
#pragma once

#include "codec/plane/bundles.h"
#include "codec/plane/idct.h"

#include <cstddef>
#include <cstdint>

namespace kyr {

// One plane: its bitstream runs from `data` to the end of the frame.
struct VexoPlaneJob {
  const uint8_t *data = nullptr;
  size_t size = 0;
  uint8_t *dst = nullptr;         // the new plane
  const uint8_t *prev = nullptr;  // the previous plane (may be dst itself)
  ptrdiff_t pitch = 0;
  uint32_t width = 0, height = 0;  // multiples of 8, width <= pitch
  uint8_t *change_map = nullptr;
  uint32_t map_stride = 0, map_rows = 0;  // bytes per change-map row, rows
  int kind = 1;                           // 1 luma or alpha, 2 chroma
  const VexoBundleBuffers *bundles = nullptr;
  uint32_t flags = 0;  // effective flags; 0x8000 selects the older colour form
  const IdctKernels *kernels = nullptr;
};

struct VexoPlaneResult {
  size_t end = 0;        // byte offset after the plane's last word, at most size
  bool overrun = false;  // the plane needed bits beyond the frame
  bool ok = false;       // false: the job's geometry was inconsistent, nothing done
};

// A frame's planes in one plane set: luma (pitch luma width), then the two
// chroma planes (pitch luma width / 2) in the order the frame carries them.
struct VexoPlaneSet {
  uint8_t *luma = nullptr;
  uint8_t *chroma1 = nullptr;
  uint8_t *chroma2 = nullptr;
  uint8_t *alpha = nullptr;  // null when the movie is opened without alpha
};

struct VexoVideoJob {
  const uint8_t *data = nullptr;  // the frame record after its sound packets
  size_t size = 0;                // bytes from there to the end of the record
  uint32_t header_width = 0, header_height = 0;
  uint32_t luma_width = 0, luma_height = 0;  // multiples of 16: pitches and plane rows
  VexoPlaneSet current;                      // decoded into
  VexoPlaneSet previous;                     // read from (the same buffers in all-key movies)
  uint8_t *change_map = nullptr;  // (luma width / 16) x (luma height / 16) bytes
  bool key = false;               // carried for callers; the bitstream needs no reference to it
  const VexoBundleBuffers *bundles = nullptr;
  uint32_t flags = 0;         // effective flags
  uint32_t header_flags = 0;  // 0x100000: the frames carry an alpha plane
  const IdctKernels *kernels = nullptr;  // null: chosen from the flags
};

constexpr uint32_t kFlagOldRevision = 0x8000;
constexpr uint32_t kFlagGrey = 0x20000;
constexpr uint32_t kFlagAlpha = 0x100000;

}  // namespace kyr

// Decodes one plane. Damaged data stays inside the buffers: bundle counts
// are clamped to the buffers, values past a bundle's end are 0, motion
// sources are kept inside the plane and scaled blocks are clipped to it.
// When the data runs out (checked once per block row), the block rows after
// the one in which it did repeat the previous plane and leave the change
// map alone.
kyr::VexoPlaneResult VexoDecodePlane(const kyr::VexoPlaneJob &job);

// Answers 0 when every plane decoded within the frame, 1 when the frame ran
// short (the planes are still in a defined state), -1 when the job's
// geometry is inconsistent (nothing decoded).
int VexoDecodeVideo(const kyr::VexoVideoJob &job);
