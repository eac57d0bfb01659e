// The changed-block driver and its entry points.
#include "codec/convert/blocks.h"

#include "codec/convert/convert.h"
#include "codec/convert/entries.h"

namespace kyr::convert {
namespace {

constexpr int32_t kBlock = 16;

bool DoublesRows(int mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 5; }

// Mode 6 reads every other source row: virtual row t is luma row 2t, and a
// band of 16 virtual rows lies over two map rows.
int RowStep(int mode) { return mode == 6 ? 2 : 1; }

// The map bytes of the band that starts at virtual row t0.
const uint8_t *BandRow(ChangeMap map, int64_t t0, int k) { return map.blocks + (t0 * k / kBlock) * map.stride; }

// Block column b of a band counts as changed when either map row under it
// says so.
bool BlockChanged(const uint8_t *band, int64_t b, int64_t second_row) {
  return (band[b] | band[b + second_row]) != 0;  // no branch: the count's loop vectorizes
}

// Converts the changed blocks of the grid part of the rectangle (see
// BlockGrid). Each band of 16 rows walks its blocks in pairs; two changed
// neighbours go as one 32-pixel span, a lone changed block as a 16-pixel
// span.
void ConvertGrid(const VexoBlitFormat &format, uint8_t *dst, ptrdiff_t pitch, const VexoPlanes &planes,
                 const BlitRect &r, uint32_t flags, ChangeMap map, int mode, const BlockGridSize &grid) {
  const bool wide = mode == 3 || mode == 4 || mode == 5;
  const int k = RowStep(mode);
  const int64_t first = r.src_y / k;
  const ptrdiff_t pixel_bytes = ptrdiff_t{format.bytes} * (wide ? 2 : 1);
  uint8_t *const row_a = dst + ptrdiff_t{format.bytes} * r.dst_x + pitch * ptrdiff_t{r.dst_y};
  const ptrdiff_t pitch_in = (mode == 2 || mode == 5 || mode == 6) ? 2 * pitch : pitch;

  FormatVotes votes = LoadVotes(format.id);
  BlitState s;
  s.counter = &CurrentCycleCounter();
  s.counter_usable = CycleCounterState() == 1;
  const SetupResult setup =
      VexoBlitSetup(format, flags, pitch_in, 2 * kBlock, static_cast<int32_t>(r.height / k), votes, s);

  const ptrdiff_t luma_step = k * planes.luma_pitch, alpha_step = k * planes.alpha_pitch;
  const ptrdiff_t chroma_step = k * planes.chroma_pitch;
  const bool alpha = planes.alpha && format.has_alpha;
  // `blocks` (1 or 2) neighbouring blocks from source column x, band rows
  // t0 .. t0 + 15, one body call per row pair.
  auto span = [&](int64_t t0, int32_t x, int32_t blocks) {
    for (int64_t t = t0; t < t0 + kBlock; t += 2) {
      s.luma0 = planes.luma + t * luma_step + x;
      s.luma1 = s.luma0 + luma_step;
      if (alpha) {
        s.alpha0 = planes.alpha + t * alpha_step + x;
        s.alpha1 = s.alpha0 + alpha_step;
      }
      const ptrdiff_t c = (t / 2) * chroma_step + x / 2;
      s.u = planes.chroma2 + c;
      s.v = planes.chroma1 + c;
      s.row_a = row_a + (t - first) * setup.pitch + (x - r.src_x) * pixel_bytes;
      s.row_b = s.row_a + setup.pitch;
      s.body_even(s, 4 * blocks);
    }
  };

  const int32_t x_end = r.src_x + grid.across;
  const int64_t second_row = k == 2 ? map.stride : 0;
  for (int64_t t0 = first; t0 < first + grid.down; t0 += kBlock) {
    const uint8_t *const row = BandRow(map, t0, k);
    auto changed = [&](int32_t x) { return BlockChanged(row, x / kBlock, second_row); };
    int32_t x = r.src_x;
    for (; x + 2 * kBlock <= x_end; x += 2 * kBlock) {
      const bool left = changed(x), right = changed(x + kBlock);
      if (left && right) span(t0, x, 2);
      else if (left) span(t0, x, 1);
      else if (right) span(t0, x + kBlock, 1);
    }
    if (x + kBlock <= x_end && changed(x)) span(t0, x, 1);
  }
  StoreVotes(format.id, setup.vote_index, *s.rows_vote, votes.align[setup.vote_index]);
}

// The packed YUV strips reach the pair edge routines, which take whole
// pairs only: align the rectangle as the whole-rectangle entries do.
void AlignedBlocks(const VexoBlitFormat &f, uint8_t *dst, ptrdiff_t pitch, const VexoPlanes &planes, BlitRect r,
                   uint32_t flags, ChangeMap map) {
  if (f.packed_yuv) r = AlignPairs(r);
  VexoBlitBlocks(f, dst, pitch, planes, r, flags, map);
}

void Blocks(FormatId id, void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, const uint8_t *map,
            int32_t map_stride, const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
            int32_t height, int32_t plane_width, int32_t plane_height, const uint8_t *alpha, uint32_t flags) {
  VexoPlanes planes;
  if (!PackedPlanes(luma, plane_width, plane_height, alpha, &planes)) return;
  AlignedBlocks(Format(id), static_cast<uint8_t *>(dst), pitch, planes, {dst_x, dst_y, src_x, src_y, width, height},
                flags, {map, map_stride});
}

}  // namespace

BlockGridSize BlockGrid(const VexoPlanes &planes, const BlitRect &r, int mode, ChangeMap map) {
  const int k = RowStep(mode);
  const int32_t across = r.width / kBlock * kBlock;
  const int64_t down = int64_t{r.height / k} / kBlock * kBlock;
  // Off the grid a band's map bytes would not describe its pixels; a map
  // narrower than the planes would be read across its rows.
  const bool on_grid = r.src_x % kBlock == 0 && r.src_y % (k * kBlock) == 0;
  if (!map.blocks || map.stride < planes.width / kBlock || !on_grid || across == 0 || down == 0) return {};
  return {across, down};
}

int64_t CountChangedBlocks(const BlitRect &r, int mode, ChangeMap map, const BlockGridSize &grid) {
  const int k = RowStep(mode);
  const int64_t first = r.src_y / k, second_row = k == 2 ? map.stride : 0;
  const int64_t left = r.src_x / kBlock, right = left + grid.across / kBlock;
  int64_t changed = 0;
  for (int64_t t0 = first; t0 < first + grid.down; t0 += kBlock) {
    const uint8_t *const row = BandRow(map, t0, k);
    uint32_t in_row = 0;
    for (int64_t b = left; b < right; ++b) in_row += BlockChanged(row, b, second_row);
    changed += in_row;
  }
  return changed;
}

void VexoBlitBlocks(const VexoBlitFormat &format, uint8_t *dst, ptrdiff_t pitch, const VexoPlanes &planes,
                    BlitRect r, uint32_t flags, ChangeMap map) {
  int mode = ScalingMode(flags);
  if (mode == 7) mode = 0;
  if (!dst || !RectInsidePlanes(planes, r, mode, format.has_alpha)) return;
  const BlockGridSize grid = BlockGrid(planes, r, mode, map);
  if (grid.across == 0) {
    VexoBlitFrame(format, dst, pitch, planes, r, flags);
    return;
  }
  ConvertGrid(format, dst, pitch, planes, r, flags, map, mode, grid);

  const int k = RowStep(mode);
  const int32_t across = grid.across;
  const int m = (mode == 3 || mode == 4 || mode == 5) ? 2 : 1;
  if (across < r.width) {
    VexoBlitFrame(format, dst, pitch, planes,
                  {r.dst_x + across * m, r.dst_y, r.src_x + across, r.src_y, r.width - across, r.height}, flags);
  }
  const int32_t rows = static_cast<int32_t>(grid.down * k);  // source rows the bands covered
  if (rows < r.height) {
    const int32_t dst_rows = DoublesRows(mode) ? 2 * rows : rows;
    VexoBlitFrame(format, dst, pitch, planes,
                  {r.dst_x, r.dst_y + dst_rows, r.src_x, r.src_y + rows, r.width, r.height - rows}, flags);
  }
}

bool ConvertBlocks(int32_t code, uint8_t *dst, ptrdiff_t pitch, const VexoPlanes &planes, BlitRect r,
                   uint32_t flags, const uint8_t *change_map, int64_t map_stride) {
  FormatId id;
  if (!FormatForCode(code, planes.alpha != nullptr, &id)) return false;
  AlignedBlocks(Format(id), dst, pitch, planes, r, flags, {change_map, map_stride});
  return true;
}

}  // namespace kyr::convert

#define KYR_MASK_ENTRY(name, id)                                                                    \
  void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, const uint8_t *change_map,     \
            int32_t map_stride, const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,  \
            int32_t height, int32_t plane_width, int32_t plane_height, uint32_t flags) {           \
    kyr::convert::Blocks(kyr::convert::id, dst, dst_x, dst_y, pitch, change_map, map_stride, luma, \
                         src_x, src_y, width, height, plane_width, plane_height, nullptr, flags);  \
  }
#define KYR_MASK_ALPHA_ENTRY(name, id)                                                              \
  void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, const uint8_t *change_map,     \
            int32_t map_stride, const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,  \
            int32_t height, int32_t plane_width, int32_t plane_height, const uint8_t *alpha,       \
            uint32_t flags) {                                                                      \
    if (!alpha) return;                                                                            \
    kyr::convert::Blocks(kyr::convert::id, dst, dst_x, dst_y, pitch, change_map, map_stride, luma, \
                         src_x, src_y, width, height, plane_width, plane_height, alpha, flags);    \
  }

KYR_MASK_ENTRY(YUV_blit_24bpp_mask, kFmt24Bgr)
KYR_MASK_ENTRY(YUV_blit_24rbpp_mask, kFmt24Rgb)
KYR_MASK_ENTRY(YUV_blit_32bpp_mask, kFmt32Bgr)
KYR_MASK_ENTRY(YUV_blit_32rbpp_mask, kFmt32Rgb)
KYR_MASK_ALPHA_ENTRY(YUV_blit_32abpp_mask, kFmt32Bgra)
KYR_MASK_ALPHA_ENTRY(YUV_blit_32rabpp_mask, kFmt32Rgba)
KYR_MASK_ALPHA_ENTRY(YUV_blit_4444_mask, kFmt4444)
KYR_MASK_ALPHA_ENTRY(YUV_blit_5551_mask, kFmt1555)
KYR_MASK_ENTRY(YUV_blit_16bpp_mask, kFmt16)
KYR_MASK_ENTRY(YUV_blit_YUY2_mask, kFmtYuy2)
KYR_MASK_ENTRY(YUV_blit_UYVY_mask, kFmtUyvy)
