/*
 * Decodes a video frame by splitting it into planes and rebuilding each one from 8x8 blocks.
 * VexoDecodeVideo finds where the planes start and runs VexoDecodePlane on each, which checks the
 * job before a PlaneDecoder touches it. The decoder reads its codes first, then alternates between
 * refilling bundles and decoding one row of blocks, because both draw on the same bit reader.
 * Blocks come from new values, from the previous plane, or from both. Changed blocks are marked in
 * a map that all planes of the frame share.
 */
#include "codec/plane/decoder.h"

#include "codec/cpu.h"
#include "codec/plane/coeffs.h"
#include "codec/plane/quant.h"

#include <algorithm>
#include <cstring>

using namespace kyr;

namespace {

// Rows go through memcpy, so source and destination must not overlap; Prediction sees to that when
// both planes are one buffer.
inline void Copy8x8(uint8_t *dst, ptrdiff_t pitch, const uint8_t *src, ptrdiff_t src_pitch) {
  for (int y = 0; y < 8; ++y, dst += pitch, src += src_pitch) std::memcpy(dst, src, 8);
}

inline void Put8x8(uint8_t *dst, ptrdiff_t pitch, const uint8_t block[64]) {
  Copy8x8(dst, pitch, block, 8);
}

inline void Fill8x8(uint8_t *dst, ptrdiff_t pitch, uint8_t v) {
  for (int y = 0; y < 8; ++y, dst += pitch) std::memset(dst, v, 8);
}

// DC-only transform: every output is the dequantised DC, rounded.
inline uint8_t DcPixel(int16_t dc, int32_t multiplier) {
  // The product is taken unsigned so that overflow wraps instead of being undefined. With dc 100
  // and multiplier 65536, d is 3200 and the pixel (3200 + 127) >> 8 = 12; an exact half such as
  // this 12.5 rounds down.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(dc) * static_cast<uint32_t>(multiplier)) >> 11;
  return static_cast<uint8_t>((d + 127) >> 8);
}

// Holds the state of one plane decode and is used for a single Run. It keeps a reference to the
// job, which must outlive it, and dereferences the kernels at once, so GeometryOk has to pass
// first.
class PlaneDecoder {
 public:
  explicit PlaneDecoder(const VexoPlaneJob &job)
      : job_(job), br_(job.data, job.size), kernels_(*job.kernels),
        same_buffer_(job.dst == job.prev), old_colors_((job.flags & kFlagOldRevision) != 0) {}

  VexoPlaneResult Run();

 private:
  void SetupBundles();
  void Refill();
  void DecodeRow(uint32_t y);
  void CopyRowsFromPrevious(uint32_t from_y);

  uint8_t *MapRow(uint32_t y) const {
    // A map cell covers 16x16 pixels in a kind 1 plane and 8x8 in the half-size kind 2 planes, so
    // luma row 24 and chroma row 8 both land in map row 1.
    const uint32_t row = job_.kind == 1 ? y / 16 : y / 8;
    return job_.change_map + static_cast<size_t>(row) * job_.map_stride;
  }
  uint32_t MapColumn(uint32_t x) const { return job_.kind == 1 ? x / 16 : x / 8; }

  // The previous plane's block at (x + mx, y + my), kept inside the plane.
  // When both planes are one buffer it is copied out first, since the new
  // block may overlap it.
  const uint8_t *Prediction(uint32_t x, uint32_t y, int mx, int my, ptrdiff_t &pitch) {
    // The sum is signed 64-bit because x is unsigned and mx may be negative: x 0 with mx -5 gives
    // 0, not a huge column. The upper limit needs a plane at least 8 pixels wide.
    const int64_t sx = std::clamp<int64_t>(int64_t{x} + mx, 0, job_.width - 8);
    const int64_t sy = std::clamp<int64_t>(int64_t{y} + my, 0, job_.height - 8);
    const uint8_t *src = job_.prev + sy * job_.pitch + sx;
    if (!same_buffer_) {
      pitch = job_.pitch;
      return src;
    }
    // The copy lasts until the next call, which is enough for the one block that uses it.
    Copy8x8(pred_copy_, 8, src, job_.pitch);
    pitch = 8;
    return pred_copy_;
  }

  void Runs(uint8_t block[64]);
  void Pattern(uint8_t block[64]);
  void Raw(uint8_t block[64]);
  void Scaled(uint32_t x, uint32_t y, uint8_t *dst, uint8_t *map);
  void PutDoubledClipped(uint32_t x, uint32_t y, uint8_t *dst, const uint8_t block[64]);

  const VexoPlaneJob &job_;
  BitReader br_;
  const IdctKernels &kernels_;
  const bool same_buffer_;
  const bool old_colors_;

  VexoCode block_type_code_, sub_type_code_, pattern_code_, motion_x_code_, motion_y_code_,
      run_code_;
  VexoCode high_codes_[16], low_code_;
  // Starts at 0 for each plane and is carried through all its colour refills.
  uint32_t previous_high_ = 0;

  Bundle<uint8_t> block_types_, sub_types_, colors_, patterns_, runs_;
  Bundle<int8_t> motion_x_, motion_y_;
  Bundle<int16_t> intra_dc_, inter_dc_;

  // Position 0 has to be set from a DC bundle before VexoReadDCTCoeffs, which fills just the other
  // 63.
  alignas(16) int16_t coeffs_[64];
  alignas(16) uint8_t pred_copy_[64];
};

void PlaneDecoder::SetupBundles() {
  const VexoBundleBuffers &bb = *job_.bundles;
  const uint32_t b = job_.width / 8;
  auto bind8 = [&](auto &bundle, BundleId id, uint32_t per_row) {
    using T = std::remove_reference_t<decltype(*bundle.buf)>;
    bundle.buf = reinterpret_cast<T *>(bb.data[id]);
    bundle.capacity = bb.size[id] / sizeof(T);
    // The header is wide enough for a row's count plus 511. For width 640, b is 80 and
    // BitLength(591) is 10, so counts up to 1023 can be coded and Begin clamps them to the
    // capacity.
    bundle.header_bits = BitLength(per_row + 511);
  };
  bind8(block_types_, kBundleBlockTypes, b);
  bind8(sub_types_, kBundleSubTypes, job_.width / 16);
  bind8(colors_, kBundleColors, 64 * b);
  bind8(patterns_, kBundlePatterns, 8 * b);
  bind8(motion_x_, kBundleMotionX, b);
  bind8(motion_y_, kBundleMotionY, b);
  bind8(intra_dc_, kBundleIntraDC, b);
  bind8(inter_dc_, kBundleInterDC, b);
  bind8(runs_, kBundleRuns, 48 * b);
}

// Called before each row of blocks. The bundles share one reader, so this order is part of the
// stream format and cannot be rearranged. A bundle with values left, or one that is finished,
// reads nothing. None is refilled inside a row; one that runs dry there gives zeros.
void PlaneDecoder::Refill() {
  if (block_types_.NeedsRefill()) VexoReadBlockTypes(br_, block_type_code_, block_types_);
  if (sub_types_.NeedsRefill()) VexoReadBlockTypes(br_, sub_type_code_, sub_types_);
  if (colors_.NeedsRefill()) {
    if (old_colors_)
      VexoReadColorsOld(br_, high_codes_, low_code_, colors_, previous_high_);
    else
      VexoReadColors(br_, high_codes_, low_code_, colors_, previous_high_);
  }
  if (patterns_.NeedsRefill()) VexoReadPatterns(br_, pattern_code_, patterns_);
  if (motion_x_.NeedsRefill()) VexoReadMotion(br_, motion_x_code_, motion_x_);
  if (motion_y_.NeedsRefill()) VexoReadMotion(br_, motion_y_code_, motion_y_);
  if (intra_dc_.NeedsRefill()) VexoReadDC(br_, intra_dc_, true);
  if (inter_dc_.NeedsRefill()) VexoReadDC(br_, inter_dc_, false);
  if (runs_.NeedsRefill()) VexoReadRuns(br_, run_code_, runs_);
}

void PlaneDecoder::Runs(uint8_t block[64]) {
  const uint8_t *scan = kBlockScans[br_.Bits(4)];
  uint32_t i = 0;
  // Stored runs are one less than the real length, so even an empty bundle, answering 0, moves i
  // forward and the loop ends. At i = 60 a stored 9 means 10 and is cut to 4.
  while (i < 63) {
    if (br_.Bit()) {
      const uint8_t c = colors_.Next();
      const uint32_t n = std::min<uint32_t>(runs_.Next() + 1u, 64 - i);
      for (uint32_t j = 0; j < n; ++j) block[scan[i++]] = c;
    } else {
      const uint32_t n = std::min<uint32_t>(runs_.Next() + 1u, 64 - i);
      for (uint32_t j = 0; j < n; ++j) block[scan[i++]] = colors_.Next();
    }
  }
  // A single position left over has neither a flag bit nor a run length, just its colour.
  if (i == 63) block[scan[63]] = colors_.Next();
}

void PlaneDecoder::Pattern(uint8_t block[64]) {
  const uint8_t c0 = colors_.Next();
  const uint8_t c1 = colors_.Next();
  for (int r = 0; r < 8; ++r) {
    const uint32_t bits = patterns_.Next();
    // Bit 0 is the leftmost pixel: a pattern byte of 5 puts c1 at pixels 0 and 2 and c0 elsewhere.
    for (int i = 0; i < 8; ++i) block[r * 8 + i] = (bits >> i) & 1 ? c1 : c0;
  }
}

void PlaneDecoder::Raw(uint8_t block[64]) {
  // The direct copy needs 64 values at hand; otherwise Next supplies what is left and then zeros.
  if (colors_.Left() >= 64) {
    std::memcpy(block, colors_.buf + colors_.pos, 64);
    colors_.pos += 64;
    return;
  }
  for (int i = 0; i < 64; ++i) block[i] = colors_.Next();
}

// Writes the 8x8 samples as 2x2 pixels; a scaled block in the last column
// or the last even row of a plane keeps its writes inside the plane.
void PlaneDecoder::PutDoubledClipped(uint32_t x, uint32_t y, uint8_t *dst,
                                     const uint8_t block[64]) {
  // As x and the width are multiples of 8, w is either 8 or 16; the same holds for the height.
  const uint32_t w = std::min<uint32_t>(16, job_.width - x);
  const uint32_t h = std::min<uint32_t>(16, job_.height - y);
  for (uint32_t r = 0; r < h; ++r, dst += job_.pitch) {
    const uint8_t *src = block + (r / 2) * 8;
    for (uint32_t c = 0; c < w; ++c) dst[c] = src[c / 2];
  }
}

// A scaled block covers 16x16 pixels and so appears in two block rows. Both visits mark the map,
// as the lower one can belong to another map row, but the sub type and its data are read on the
// even row alone.
void PlaneDecoder::Scaled(uint32_t x, uint32_t y, uint8_t *dst, uint8_t *map) {
  map[MapColumn(x)] = 1;
  if (x + 8 < job_.width) map[MapColumn(x + 8)] = 1;
  if ((y / 8) & 1) return;  // written by the row above
  alignas(16) uint8_t block[64];
  switch (sub_types_.Next()) {
    case 3:
      Runs(block);
      break;
    case 5: {
      coeffs_[0] = intra_dc_.Next();
      const bool ac = VexoReadDCTCoeffs(coeffs_, br_);
      // The quantiser number follows the coefficients in the stream, so it must be read after
      // them, even when they are all 0.
      const int32_t *quant = IntraQuant(static_cast<int>(br_.Bits(4)));
      if (!ac) {
        std::memset(block, DcPixel(coeffs_[0], quant[0]), 64);
        break;
      }
      if (x + 16 <= job_.width && y + 16 <= job_.height) {
        kernels_.put_doubled(coeffs_, quant, dst, job_.pitch);
        return;
      }
      // The kernel writes a full 16x16 area, so at the plane's edge it works in a buffer from
      // which the visible part is copied.
      alignas(16) uint8_t area[256];
      kernels_.put_doubled(coeffs_, quant, area, 16);
      const uint32_t w = std::min<uint32_t>(16, job_.width - x);
      const uint32_t h = std::min<uint32_t>(16, job_.height - y);
      for (uint32_t r = 0; r < h; ++r) std::memcpy(dst + r * job_.pitch, area + r * 16, w);
      return;
    }
    case 6:
      std::memset(block, colors_.Next(), 64);
      break;
    case 8:
      Pattern(block);
      break;
    case 9:
      Raw(block);
      break;
    default:
      // Leaves the function instead of the switch, because block was not filled and must not be
      // written out.
      return;
  }
  PutDoubledClipped(x, y, dst, block);
}

// Cases that break out of the switch have written one 8x8 block and share the map mark and the
// step of 8 at the bottom. Cases that continue do their own stepping and skip that mark.
void PlaneDecoder::DecodeRow(uint32_t y) {
  const ptrdiff_t pitch = job_.pitch;
  uint8_t *row = job_.dst + static_cast<size_t>(y) * pitch;
  const uint8_t *prev_row = job_.prev + static_cast<size_t>(y) * pitch;
  uint8_t *map = MapRow(y);
  alignas(16) uint8_t block[64];
  for (uint32_t x = 0; x < job_.width;) {
    uint8_t *dst = row + x;
    const uint32_t type = block_types_.Next();
    switch (type) {
      case 0:
        // With a single buffer the old pixels are already in place.
        if (!same_buffer_) Copy8x8(dst, pitch, prev_row + x, pitch);
        x += 8;
        continue;
      case 1:
        Scaled(x, y, dst, map);
        // In the last column this can step past the width, which ends the loop just the same.
        x += 16;
        continue;
      case 2: {
        const int mx = motion_x_.Next(), my = motion_y_.Next();
        ptrdiff_t pp;
        const uint8_t *pred = Prediction(x, y, mx, my, pp);
        Copy8x8(dst, pitch, pred, pp);
        break;
      }
      case 3:
        Runs(block);
        Put8x8(dst, pitch, block);
        break;
      case 4: {
        const int mx = motion_x_.Next(), my = motion_y_.Next();
        ptrdiff_t pp;
        const uint8_t *pred = Prediction(x, y, mx, my, pp);
        // The 7-bit count is an argument, so it is read before the function starts on the residue
        // with the same reader.
        VexoApplyResidue(br_.Bits(7), pitch, br_, pred, pp, dst);
        break;
      }
      case 5: {
        coeffs_[0] = intra_dc_.Next();
        const bool ac = VexoReadDCTCoeffs(coeffs_, br_);
        const int32_t *quant = IntraQuant(static_cast<int>(br_.Bits(4)));
        if (ac)
          kernels_.put(coeffs_, quant, dst, pitch);
        else
          Fill8x8(dst, pitch, DcPixel(coeffs_[0], quant[0]));
        break;
      }
      case 6:
        Fill8x8(dst, pitch, colors_.Next());
        break;
      case 7: {
        const int mx = motion_x_.Next(), my = motion_y_.Next();
        ptrdiff_t pp;
        const uint8_t *pred = Prediction(x, y, mx, my, pp);
        coeffs_[0] = inter_dc_.Next();
        const bool ac = VexoReadDCTCoeffs(coeffs_, br_);
        const int32_t *quant = InterQuant(static_cast<int>(br_.Bits(4)));
        if (ac) {
          kernels_.add(coeffs_, quant, dst, pitch, pred, pp);
        } else {
          // The DC is added modulo 256, so negative values work as bytes: d = 250 acts as -6 and
          // turns a prediction of 10 into 4.
          const uint8_t d = DcPixel(coeffs_[0], quant[0]);
          for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i)
              dst[r * pitch + i] = static_cast<uint8_t>(pred[r * pp + i] + d);
        }
        break;
      }
      case 8:
        Pattern(block);
        Put8x8(dst, pitch, block);
        break;
      case 9:
        Raw(block);
        Put8x8(dst, pitch, block);
        break;
      // Types 12 to 15 can arrive through the 4-bit fill form alone, since as coded symbols they
      // mean repeats.
      default:  // 10-15 carry nothing
        x += 8;
        continue;
    }
    // Marks are only set here, never cleared, so those of several planes add up in one map.
    map[MapColumn(x)] = 1;
    x += 8;
  }
}

// After the data ran out the remaining rows repeat the previous plane, as if
// every block were a skip block; the change map keeps what was decoded.
void PlaneDecoder::CopyRowsFromPrevious(uint32_t from_y) {
  // A from_y at or beyond the height is fine too: the loop then copies nothing.
  if (same_buffer_) return;
  for (uint32_t y = from_y; y < job_.height; ++y)
    std::memcpy(job_.dst + static_cast<size_t>(y) * job_.pitch,
                job_.prev + static_cast<size_t>(y) * job_.pitch, job_.width);
}

// The bundles are bound and all codes read, in stream order, before the first Refill needs them.
// Overrun is checked after a whole row, so the row in which the data ended keeps what was decoded
// and copying starts at the next one.
VexoPlaneResult PlaneDecoder::Run() {
  VexoPlaneResult result;
  result.ok = true;
  SetupBundles();
  VexoReadTree(br_, block_type_code_);
  VexoReadTree(br_, sub_type_code_);
  VexoReadColorTrees(br_, high_codes_, low_code_);
  VexoReadTree(br_, pattern_code_);
  VexoReadTree(br_, motion_x_code_);
  VexoReadTree(br_, motion_y_code_);
  VexoReadTree(br_, run_code_);
  for (uint32_t y = 0; y < job_.height; y += 8) {
    Refill();
    DecodeRow(y);
    if (br_.Overrun()) {
      result.overrun = true;
      CopyRowsFromPrevious(y + 8);
      break;
    }
  }
  result.end = static_cast<size_t>(std::min<uint64_t>(br_.EndOffset(), job_.size));
  return result;
}

// Collects what PlaneDecoder takes for granted: the pointers are set, both sizes are multiples of
// 8, the rows fit the pitch, and the map has a cell for every block.
bool GeometryOk(const VexoPlaneJob &j) {
  if (!j.dst || !j.prev || !j.change_map || !j.bundles || !j.kernels) return false;
  if (j.kind != 1 && j.kind != 2) return false;
  if (j.width % 8 || j.height % 8 || j.pitch < 0 || j.width > static_cast<uint64_t>(j.pitch))
    return false;
  // Rounded up, because a kind 1 plane can end in half a cell: width 24 needs 2 columns.
  const uint64_t cols = j.kind == 1 ? (j.width + 15) / 16 : j.width / 8;
  const uint64_t rows = j.kind == 1 ? (j.height + 15) / 16 : j.height / 8;
  if (cols > j.map_stride || rows > j.map_rows) return false;
  // A null buffer is accepted when its size is 0, since Begin then clamps every count to 0 and
  // nothing is stored.
  for (int i = 0; i < kBundleCount; ++i)
    if (!j.bundles->data[i] && j.bundles->size[i]) return false;
  // An odd address in either pointer sets the low bit of the combined value, so one test covers
  // both.
  const uintptr_t dc = reinterpret_cast<uintptr_t>(j.bundles->data[kBundleIntraDC]) |
                       reinterpret_cast<uintptr_t>(j.bundles->data[kBundleInterDC]);
  return (dc & 1) == 0;
}

}  // namespace

VexoPlaneResult VexoDecodePlane(const VexoPlaneJob &job) {
  if (!GeometryOk(job)) return {};
  // An empty plane succeeds without using any data. It must not reach the decoder, where the width
  // - 8 limit would wrap.
  if (job.width == 0 || job.height == 0) return {0, false, true};
  PlaneDecoder decoder(job);
  return decoder.Run();
}

namespace {

// Reads a little-endian word, taking bytes past the end as 0: 10 02 00 00 in hex gives 528.
uint32_t WordAt(const uint8_t *data, size_t size, size_t offset) {
  uint32_t w = 0;
  for (size_t i = 0; i < 4 && offset + i < size; ++i) w |= uint32_t{data[offset + i]} << (8 * i);
  return w;
}

// Offset + a length word's value, kept within the frame.
size_t Advance(size_t offset, uint32_t length, size_t size) {
  // The sum is 64-bit so that a large length cannot wrap, even where size_t has 32 bits.
  return static_cast<size_t>(std::min<uint64_t>(uint64_t{offset} + length, size));
}

}  // namespace

// Answers -1 when the sizes or a plane are rejected, 1 when the data of some plane ran out, and 0
// otherwise. Planes decoded before a rejection stay written.
int VexoDecodeVideo(const VexoVideoJob &job) {
  CheckMMX(job.flags);
  // Lives on the stack for this call, which is long enough because the plane decoders do not
  // outlast it.
  IdctKernels own;
  const IdctKernels *kernels = job.kernels;
  if (!kernels) {
    IdctKernelsInit(own, job.flags);
    kernels = &own;
  }
  // Coded sizes are rounded up to whole blocks: a header width of 318 gives 320 for luma and 160
  // for chroma. They may be smaller than the buffer, whose luma_width sets the pitch.
  const uint32_t width8 = (job.header_width + 7) & ~7u;
  const uint32_t height8 = (job.header_height + 7) & ~7u;
  const uint32_t chroma_w = ((job.header_width + 1) / 2 + 7) & ~7u;
  const uint32_t chroma_h = ((job.header_height + 1) / 2 + 7) & ~7u;
  if (job.luma_width % 16 || job.luma_height % 16 || width8 > job.luma_width ||
      height8 > job.luma_height || chroma_w > job.luma_width / 2 ||
      chroma_h > job.luma_height / 2)
    return -1;

  VexoPlaneJob plane;
  plane.change_map = job.change_map;
  plane.map_stride = job.luma_width / 16;
  plane.map_rows = job.luma_height / 16;
  plane.bundles = job.bundles;
  plane.flags = job.flags;
  plane.kernels = kernels;
  bool overrun = false;
  // Fills in the per-plane fields of the shared job. The answer is an offset into the whole frame,
  // so it can serve as the next plane's start; SIZE_MAX stands for a rejected plane.
  auto decode = [&](size_t offset, uint8_t *dst, const uint8_t *prev, int kind) -> size_t {
    offset = std::min(offset, job.size);
    plane.data = job.data + offset;
    plane.size = job.size - offset;
    plane.dst = dst;
    plane.prev = prev;
    plane.kind = kind;
    plane.pitch = kind == 1 ? job.luma_width : job.luma_width / 2;
    plane.width = kind == 1 ? width8 : chroma_w;
    plane.height = kind == 1 ? height8 : chroma_h;
    const VexoPlaneResult r = VexoDecodePlane(plane);
    if (!r.ok) return SIZE_MAX;
    overrun |= r.overrun;
    return offset + r.end;
  };

  size_t pos = 0;
  if (job.header_flags & kFlagAlpha) {
    const uint32_t length = WordAt(job.data, job.size, 0);
    if ((job.flags & kFlagAlpha) && job.current.alpha && job.previous.alpha) {
      if (decode(4, job.current.alpha, job.previous.alpha, 1) == SIZE_MAX) return -1;
    }
    // The length counts its own 4 bytes, and a smaller value is raised to 4 so that luma cannot
    // start inside the word. This skip happens whether or not alpha was decoded.
    pos = Advance(0, std::max<uint32_t>(length, 4), job.size);
  }
  size_t luma = pos, chroma = 0;
  const bool length_word = !(job.flags & kFlagOldRevision);
  // The length word lets chroma be found without relying on where luma decoding stopped. The old
  // revision has no such word, so there chroma starts at luma_end.
  if (length_word) {
    const uint32_t length = WordAt(job.data, job.size, pos);
    luma = Advance(pos, 4, job.size);
    chroma = Advance(pos, std::max<uint32_t>(length, 4), job.size);
  }
  const size_t luma_end = decode(luma, job.current.luma, job.previous.luma, 1);
  if (luma_end == SIZE_MAX) return -1;
  if (!length_word) chroma = luma_end;
  if (!(job.flags & kFlagGrey)) {
    // No length separates the two chroma planes, so the second starts where the first stopped
    // reading.
    const size_t second = decode(chroma, job.current.chroma1, job.previous.chroma1, 2);
    if (second == SIZE_MAX) return -1;
    if (decode(second, job.current.chroma2, job.previous.chroma2, 2) == SIZE_MAX) return -1;
  }
  return overrun ? 1 : 0;
}
