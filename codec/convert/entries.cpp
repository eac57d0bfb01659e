// YUV_init and the whole-rectangle entry points.
#include <atomic>
#include <cstdint>

#include "codec/convert/convert.h"
#include "codec/convert/entries.h"
#include "vexoblit.h"

namespace kyr::convert {
namespace {

// Shared by the whole process: the last code recorded fixes the channel layout of every later
// kFmt16 conversion.
std::atomic<int32_t> g_init_code{0};

// Common body of the packed-pixel entries. It derives the chroma planes from the luma pointer and
// the plane size; if PackedPlanes refuses them, nothing is written.
void Blit(FormatId id, void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch,
          const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width, int32_t height,
          int32_t plane_width, int32_t plane_height, const uint8_t *alpha, uint32_t flags) {
  VexoPlanes planes;
  if (!PackedPlanes(luma, plane_width, plane_height, alpha, &planes)) return;
  BlitRect r{dst_x, dst_y, src_x, src_y, width, height};
  const VexoBlitFormat &f = Format(id);
  if (f.packed_yuv) r = AlignPairs(r);
  VexoBlitFrame(f, static_cast<uint8_t *>(dst), pitch, planes, r, flags);
}

}  // namespace

// For example, destination x 3, source x 5 and width 10 become 4, 6 and 8: one pixel goes with the
// move and one more to make the width even.
BlitRect AlignPairs(BlitRect r) {
  // Rectangles that start outside the planes or the destination stay
  // refused: the alignment must not move them inside.
  if (r.dst_x < 0 || r.src_x < 0 || r.width <= 0 || r.dst_x == INT32_MAX || r.src_x == INT32_MAX) {
    // VexoBlitFrame refuses a width of 0, so this is how a refusal is passed on. INT32_MAX is
    // caught here because it is odd and rounding it up would overflow.
    r.width = 0;
    return r;
  }
  if (r.dst_x & 1) {
    r.dst_x += 1;
    r.src_x += r.src_x & 1;
    r.width -= 1;
  } else if (r.src_x & 1) {
    // The destination is already even here, so only the source moves and the picture shifts left
    // by one pixel.
    r.src_x += 1;
    r.width -= 1;
  }
  // A width of 1 left over from the steps above becomes 0, and nothing is drawn.
  r.width &= ~1;
  return r;
}

// On false, *id is left untouched, so callers must test the result before they use it.
bool FormatForCode(int32_t code, bool alpha, FormatId *id) {
  switch (code) {
    case 1: *id = kFmt24Bgr; return true;
    case 2: *id = kFmt24Rgb; return true;
    case 3: *id = kFmt32Bgr; return true;
    case 4: *id = kFmt32Rgb; return true;
    case 5: *id = alpha ? kFmt32Bgra : kFmt32Bgr; return true;
    case 6: *id = alpha ? kFmt32Rgba : kFmt32Rgb; return true;
    // With alpha, codes 7 and 8 have descriptors tied to their own channel layout. Without it they
    // fall back to kFmt16, which follows the code given to Init.
    case 7: *id = alpha ? kFmt4444 : kFmt16; return true;
    case 8: *id = alpha ? kFmt1555 : kFmt16; return true;
    case 9:
    case 10:
    case 11:
    // Codes 9 to 12 share one descriptor and differ only through the recorded code, hence the need
    // to call Init with the same code first.
    case 12: *id = kFmt16; return true;
    case 13: *id = kFmtYuy2; return true;
    case 14: *id = kFmtUyvy; return true;
    default: return false;  // the palette code, YV12 and unknown codes
  }
}

const Layout16 &CurrentLayout16() { return Layout16For(g_init_code.load(std::memory_order_relaxed)); }

void Init(int32_t code) {
  // The results of these calls are dropped; they are made so that any first-use work happens here
  // and not within a copy.
  Tables();
  Layout16For(0);
  ProbeCycleCounter();
  // With -1 the set-up still runs, but the 16-bit layout chosen by an earlier call stays in force.
  if (code != -1) g_init_code.store(code, std::memory_order_relaxed);
}

void ConvertRect(int32_t code, uint8_t *dst, ptrdiff_t pitch, int32_t dst_height,
                 const VexoPlanes &planes, BlitRect r, uint32_t flags) {
  // Code 15 must be taken out before the lookup, as it has no descriptor. It is also the only path
  // here that uses dst_height.
  if (code == 15) {
    VexoCopyYV12(dst, r.dst_x, r.dst_y, pitch, dst_height, planes, r.src_x, r.src_y, r.width, r.height,
                 flags);
    return;
  }
  FormatId id;
  if (!FormatForCode(code, planes.alpha != nullptr, &id)) return;  // the palette code and unknown codes
  const VexoBlitFormat &f = Format(id);
  if (f.packed_yuv) r = AlignPairs(r);
  VexoBlitFrame(f, dst, pitch, planes, r, flags);
}

}  // namespace kyr::convert


// Defines a global entry bound to one descriptor. It passes a null alpha plane, so it suits only
// descriptors without alpha, which RectInsidePlanes would otherwise refuse.
#define KYR_BLIT_ENTRY(name, id)                                                              \
  void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, const uint8_t *luma,      \
            int32_t src_x, int32_t src_y, int32_t width, int32_t height, int32_t plane_width, \
            int32_t plane_height, uint32_t flags) {                                           \
    kyr::convert::Blit(kyr::convert::id, dst, dst_x, dst_y, pitch, luma, src_x, src_y, width, \
                       height, plane_width, plane_height, nullptr, flags);                    \
  }
// The form for descriptors with alpha. A null alpha plane draws nothing here, whereas ConvertRect
// falls back to a layout without alpha.
#define KYR_BLIT_ALPHA_ENTRY(name, id)                                                        \
  void name(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, const uint8_t *luma,      \
            int32_t src_x, int32_t src_y, int32_t width, int32_t height, int32_t plane_width, \
            int32_t plane_height, const uint8_t *alpha, uint32_t flags) {                     \
    if (!alpha) return;                                                                       \
    kyr::convert::Blit(kyr::convert::id, dst, dst_x, dst_y, pitch, luma, src_x, src_y, width, \
                       height, plane_width, plane_height, alpha, flags);                      \
  }

void YUV_init(int32_t code) { kyr::convert::Init(code); }

KYR_BLIT_ENTRY(YUV_blit_24bpp, kFmt24Bgr)
KYR_BLIT_ENTRY(YUV_blit_24rbpp, kFmt24Rgb)
KYR_BLIT_ENTRY(YUV_blit_32bpp, kFmt32Bgr)
KYR_BLIT_ENTRY(YUV_blit_32rbpp, kFmt32Rgb)
KYR_BLIT_ALPHA_ENTRY(YUV_blit_32abpp, kFmt32Bgra)
KYR_BLIT_ALPHA_ENTRY(YUV_blit_32rabpp, kFmt32Rgba)
KYR_BLIT_ALPHA_ENTRY(YUV_blit_4444, kFmt4444)
KYR_BLIT_ALPHA_ENTRY(YUV_blit_5551, kFmt1555)
KYR_BLIT_ENTRY(YUV_blit_16bpp, kFmt16)
KYR_BLIT_ENTRY(YUV_blit_YUY2, kFmtYuy2)
KYR_BLIT_ENTRY(YUV_blit_UYVY, kFmtUyvy)

void YUV_blit_YV12(void *dst, int32_t dst_x, int32_t dst_y, int32_t pitch, int32_t dst_height,
                   const uint8_t *luma, int32_t src_x, int32_t src_y, int32_t width,
                   int32_t height, int32_t plane_width, int32_t plane_height, uint32_t flags) {
  // This entry skips Blit because it copies planes instead of writing packed pixels, and it needs
  // the destination height.
  kyr::convert::VexoPlanes planes;
  if (!kyr::convert::PackedPlanes(luma, plane_width, plane_height, nullptr, &planes)) return;
  kyr::convert::VexoCopyYV12(static_cast<uint8_t *>(dst), dst_x, dst_y, pitch, dst_height, planes,
                             src_x, src_y, width, height, flags);
}
