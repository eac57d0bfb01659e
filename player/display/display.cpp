/*
 * Opens a video picture on a window in one of ten styles, lends its memory to a frame writer and
 * puts the result on screen. VexoDisplayOpen sets up the surface, texture or buffer; a frame then
 * goes through VexoDisplayLock, the caller's writing, VexoDisplayUnlock and VexoDisplayBlitRects.
 * The primary and overlay styles show a frame in the unlock, the DIB and off-screen styles in the
 * blit. Mode changes, screen facts and the error text sit in one process-wide record with two
 * reference counts, so a changed mode is restored when the last display holding it goes.
 */
#include "player/display/display.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kyrcommon.h"

using kyr::video::Backend;
using kyr::video::CurrentBackend;
using kyr::video::OutputKind;
using kyr::video::PixelFormat;
using kyr::video::WindowHandle;

namespace {

constexpr const char *kNoRenderer = "DirectDraw is not available";
constexpr const char *kModeNotSupported = "Video mode not supported.";
constexpr const char *kNoPalettes = "256 color mode not supported.";
constexpr const char *kNoDib = "Unable to create DIBSection.";
constexpr const char *kNoStyle = "No capable blitting style available.";

// 16384 squared is exactly 2^28, the pixel limit. At 4 bytes a pixel that makes 2^30 bytes, which
// fits the 32-bit size AllocateBuffer hands to kyrmalloc.
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Process-wide state of the display layer (UI thread only).
struct DisplayProcess {
  int renderer_refs = 0;  // displays that started the renderer side
  // Set once a SetMode call has succeeded, even at another depth than asked, so StopRenderer knows
  // there is something to restore.
  bool renderer_changed_mode = false;
  WindowHandle renderer_mode_window = nullptr;
  kyr::video::ScaleCaps caps;
  // Filled by ReadScreen; while screen_bits is zero, OpenDib reads the screen before it relies on
  // the depth.
  uint32_t screen_width = 0, screen_height = 0, screen_bits = 0;
  uint32_t requested_width = 0, requested_height = 0, requested_depth = 0;
  int mode_refs = 0;  // displays holding a mode change made without the renderer
  bool mode_changed = false;
  WindowHandle mode_window = nullptr;
  std::string error;
};
DisplayProcess g;

void ReadScreen(Backend &backend) {
  const kyr::video::ScreenInfo s = backend.Screen();
  g.screen_width = s.width;
  g.screen_height = s.height;
  g.screen_bits = s.bits;
}

// Depths to try for a requested depth value: a plain depth once, the codes
// 1 to 3 their fallback orders.
std::vector<uint32_t> DepthCandidates(uint32_t depth) {
  switch (depth) {
    case 1: return {16, 32, 24};
    case 2: return {32, 24, 16};
    case 3: return {32, 24};
    default: return {depth};
  }
}

bool RequestComplete() { return g.requested_width && g.requested_height && g.requested_depth; }

// A request serves one mode change; if it stayed, a later open with kDisplayChangeMode would
// switch the screen again.
void ForgetRequest() { g.requested_width = g.requested_height = g.requested_depth = 0; }

// The renderer side's start (reference counted), with the one mode change
// of the process when it is asked for.
bool StartRenderer(Backend &backend, bool change_mode, WindowHandle window) {
  // A later display joins the running renderer: its change_mode has no effect and a pending
  // request stays pending.
  if (g.renderer_refs > 0) {
    ++g.renderer_refs;
    return true;
  }
  if (!backend.RendererAvailable()) return false;
  if (change_mode && RequestComplete()) {
    for (uint32_t bits : DepthCandidates(g.requested_depth)) {
      const bool set = backend.SetMode(window, g.requested_width, g.requested_height, bits);
      if (set) g.renderer_changed_mode = true;
      // A mode set at another depth is not undone here: the next candidate is tried over it, and
      // the last one set stays. For depth code 1 the order is 16, 32, 24 bits.
      if (set && backend.Screen().bits == bits) break;
    }
    ForgetRequest();
    g.renderer_mode_window = window;
  }
  // Caps and screen facts are read after the mode change so that they describe the new mode.
  g.caps = backend.Caps();
  ReadScreen(backend);
  g.renderer_refs = 1;
  return true;
}

void StopRenderer(Backend &backend) {
  if (g.renderer_refs <= 0 || --g.renderer_refs > 0) return;
  if (g.renderer_changed_mode) backend.RestoreMode(g.renderer_mode_window);
  g.renderer_changed_mode = false;
}

// The mode change without the renderer side; refuses while that runs.
bool SetModeAlone(Backend &backend, WindowHandle window, bool change_mode) {
  // Refuses without touching anything; VexoDisplayOpen then takes a renderer reference instead.
  if (g.renderer_refs > 0) return false;
  if (change_mode && RequestComplete()) {
    bool done = false;
    for (uint32_t bits : DepthCandidates(g.requested_depth)) {
      if (!backend.SetMode(window, g.requested_width, g.requested_height, bits)) continue;
      if (backend.Screen().bits == bits) {
        done = true;
        break;
      }
      backend.RestoreMode(window);  // a different depth than asked: undone at once
    }
    // When no candidate gave its exact depth, a last try passes 0 for the depth and keeps whatever
    // depth results.
    if (!done) done = backend.SetMode(window, g.requested_width, g.requested_height, 0);
    if (done) {
      g.mode_changed = true;
      g.mode_window = window;
    }
    ForgetRequest();
  }
  ReadScreen(backend);
  // Counts up even when no mode was changed, because the display's changed_mode makes Release call
  // DropModeAlone for it in either case.
  ++g.mode_refs;
  return true;
}

void DropModeAlone(Backend &backend) {
  if (g.mode_refs <= 0 || --g.mode_refs > 0) return;
  if (g.mode_changed) backend.RestoreMode(g.mode_window);
  g.mode_changed = false;
}

// The step must not be zero but need not be a power of two. RoundUp(33, 32) is 64, and 64 stays
// 64.
uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// Our own 32-byte aligned buffer of the given size.
bool AllocateBuffer(VexoDisplay *d, uint64_t bytes) {
  // The 32 spare bytes cover the at most 31 by which the aligned start moves up. The sum must fit
  // 32 bits, or the cast below would ask for a much smaller block.
  if (bytes == 0 || bytes + 32 > UINT32_MAX) return false;
  void *block = kyrmalloc(static_cast<uint32_t>(bytes + 32));
  if (!block) return false;
  // Kept apart from buffer, because kyrfree needs the address kyrmalloc gave, not the aligned one.
  d->buffer_block = block;
  d->buffer = reinterpret_cast<uint8_t *>(RoundUp(reinterpret_cast<uintptr_t>(block), 32));
  d->buffer_bytes = bytes;
  return true;
}

// Codes 1 to 15 come back unchanged through VexoDisplayFormatCode, and a changed row must keep
// that: the code sits in the low four bits of copy_flags, where VexoDisplayLock compares it with
// the surface's format. Between 1 and 2, or 3 and 4, red and blue change places; 5 and 6 are 3 and
// 4 with alpha.
PixelFormat FormatOfCode(int32_t code) {
  switch (code) {
    case 1: return PixelFormat{0, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0};
    case 2: return PixelFormat{0, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0};
    case 3: return PixelFormat{0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0};
    case 4: return PixelFormat{0, 32, 0x0000FF, 0x00FF00, 0xFF0000, 0};
    case 5: return PixelFormat{0, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000u};
    case 6: return PixelFormat{0, 32, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000u};
    case 7: return PixelFormat{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000};
    case 8: return PixelFormat{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    case 9: return PixelFormat{0, 16, 0x7C00, 0x03E0, 0x001F, 0};
    case 10: return PixelFormat{0, 16, 0xF800, 0x07E0, 0x001F, 0};
    case 11: return PixelFormat{0, 16, 0xF800, 0x07C0, 0x003F, 0};
    case 12: return PixelFormat{0, 16, 0xF000, 0x0FC0, 0x003F, 0};
    case 13: return PixelFormat{kyr::video::kFourccYUY2, 16, 0, 0, 0, 0};
    case 14: return PixelFormat{kyr::video::kFourccUYVY, 16, 0, 0, 0, 0};
    case 15: return PixelFormat{kyr::video::kFourccYV12, 12, 0, 0, 0, 0};
    default: return PixelFormat{};
  }
}

// The DIB section: our buffer in the window's layout, blitted scaled.
bool OpenDib(Backend &backend, VexoDisplay *d, uint32_t scale_request, bool change_mode) {
  // Skipped when VexoDisplayOpen already took the mode reference or the renderer is running. It
  // does its work for style 0 after the renderer failed to start.
  if (!d->changed_mode && g.renderer_refs == 0)
    d->changed_mode = SetModeAlone(backend, d->window, change_mode);
  if (g.screen_bits == 0) ReadScreen(backend);
  const uint32_t bytes = g.screen_bits / 8;
  if (bytes < 2) {
    g.error = kNoPalettes;
    return false;
  }
  uint32_t masks[3];
  const int32_t code = VexoDisplayDibFormat(bytes, backend.WindowFormat(d->window), masks);
  const VexoDibGeometry geometry = VexoDisplayDibGeometry(d->source_width, bytes);
  // A failure from here on may leave the attachment held; TryStyle or VexoDisplayOpen gives it
  // back through ReleaseSurfaces.
  d->attachment = backend.Attach(d->window, OutputKind::kSurface);
  if (!d->attachment || !AllocateBuffer(d, uint64_t{geometry.row_bytes} * d->source_height)) {
    g.error = kNoDib;
    return false;
  }
  d->buffer_pitch = static_cast<int32_t>(geometry.row_bytes);
  d->buffer_width = static_cast<int32_t>(geometry.width);
  d->buffer_height = static_cast<int32_t>(d->source_height);
  d->buffer_format = PixelFormat{0, bytes * 8, masks[0], masks[1], masks[2], 0};
  std::memset(d->buffer, 0, d->buffer_bytes);
  d->bytes_per_pixel = bytes;
  // The blit to the window does the scaling, so VexoDisplaySetScale may later choose sizes without
  // regard to the renderer's caps.
  d->scale_caps = kScaleRequestMask;
  d->copy_flags = static_cast<uint32_t>(code) | (scale_request ? kCopyScaled : 0);
  d->style = 2;
  return true;
}

bool OpenPrimary(Backend &backend, VexoDisplay *d, uint32_t scale_request) {
  // The picture is written pixel for pixel into the window's own surface, so a scale request rules
  // this style out.
  if (scale_request || !backend.PrimaryLockable(d->window)) return false;
  const int32_t code = VexoDisplayFormatCode(backend.WindowFormat(d->window));
  // A palette window fails without a text of its own; VexoDisplayOpen fills one in.
  if (code == 0) return false;
  if (code < 0) {
    g.error = kModeNotSupported;
    return false;
  }
  d->attachment = backend.Attach(d->window, OutputKind::kSurface);
  if (!d->attachment) return false;
  d->bytes_per_pixel = VexoDisplayCodeBytes(code);
  d->copy_flags = static_cast<uint32_t>(code) | kCopyStraightToScreen;
  d->primary = 1;
  d->scale_caps = 0;
  d->style = 1;
  return true;
}

// An overlay or off-screen style: a streaming texture with our buffer behind.
bool OpenTexture(Backend &backend, VexoDisplay *d, uint32_t style, int32_t code) {
  const PixelFormat format = FormatOfCode(code);
  const bool yuv = code >= 13;
  // YV12 halves its chroma both ways, so both sides must be even; the packed pairs of codes 13 and
  // 14 need just an even width. A 321 x 241 picture in code 15 becomes 322 x 242 with pitch 352,
  // and takes 352 * 242 luma bytes plus two planes of 176 * 121, together 127776.
  const int64_t width = yuv ? RoundUp(d->source_width, 2) : d->source_width;
  const int64_t height = code == 15 ? RoundUp(d->source_height, 2) : d->source_height;
  int64_t pitch = 0;
  uint64_t bytes = 0;
  if (code == 15) {
    pitch = static_cast<int64_t>(RoundUp(width, 32));
    bytes = uint64_t(pitch) * height + 2 * uint64_t(pitch / 2) * (height / 2);
  } else {
    pitch = static_cast<int64_t>(RoundUp(width * VexoDisplayCodeBytes(code), 32));
    bytes = uint64_t(pitch) * height;
  }
  d->attachment = backend.Attach(d->window, OutputKind::kRenderer);
  if (!d->attachment) return false;
  d->texture = backend.CreateTexture(d->window, format, int32_t(width), int32_t(height));
  if (!d->texture || !AllocateBuffer(d, bytes)) return false;
  d->buffer_pitch = int32_t(pitch);
  d->buffer_width = int32_t(width);
  d->buffer_height = int32_t(height);
  d->buffer_format = format;
  d->bytes_per_pixel = VexoDisplayCodeBytes(code);
  // New surfaces start black.
  VexoDisplayFillBlack(code, d->buffer, d->buffer_pitch, uint32_t(width), uint32_t(height));
  backend.UploadTexture(d->texture, kyr::video::Pixels{d->buffer, d->buffer_pitch, d->buffer_width,
                                                       d->buffer_height, format},
                        VexoRect{0, 0, d->buffer_width, d->buffer_height});
  d->copy_flags = static_cast<uint32_t>(code);
  d->style = style;
  return true;
}

// Gives back what a failed try took, so the next style starts clean.
void ReleaseSurfaces(Backend &backend, VexoDisplay *d) {
  // The texture goes before the attachment it was created under. Each handle is cleared after its
  // release, so a second call, as from Release after a failed try, frees nothing twice.
  if (d->texture) backend.DestroyTexture(d->texture);
  d->texture = nullptr;
  if (d->attachment) backend.Detach(d->window, d->attachment);
  d->attachment = 0;
  if (d->buffer_block) kyrfree(d->buffer_block);
  d->buffer_block = nullptr;
  d->buffer = nullptr;
  d->buffer_bytes = 0;
  d->primary = d->overlay = d->offscreen = 0;
  d->style = 0;
  d->copy_flags = 0;
}

bool TryStyle(Backend &backend, VexoDisplay *d, uint32_t style, uint32_t scale_request,
              bool change_mode) {
  bool ok = false;
  switch (style) {
    case 1: ok = OpenPrimary(backend, d, scale_request); break;
    case 2: ok = OpenDib(backend, d, scale_request, change_mode); break;
    case 3:
    case 4:
    case 5: {
      // Each scale bit asked for must be among the caps. Nothing has been taken yet, so leaving
      // without ReleaseSurfaces loses nothing.
      if (scale_request & ~g.caps.overlay) return false;
      static constexpr int32_t kCodes[] = {15, 13, 14};
      ok = OpenTexture(backend, d, style, kCodes[style - 3]);
      if (ok) {
        d->copy_flags |= kCopyStraightToScreen;
        d->overlay = 1;
        d->scale_caps = g.caps.overlay;
      }
      break;
    }
    default: {  // 6 to 10
      if (scale_request & ~g.caps.offscreen) return false;
      int32_t code;
      // Styles 6 to 8 use the same three YUV codes as the overlays, so style 7 is code 13. Styles
      // 9 and 10 both take the window's own layout and differ here just in the number kept.
      if (style <= 8) {
        static constexpr int32_t kCodes[] = {15, 13, 14};
        code = kCodes[style - 6];
      } else {
        code = VexoDisplayFormatCode(backend.WindowFormat(d->window));
        if (code == 0) return false;
        if (code < 0) {
          g.error = kModeNotSupported;
          return false;
        }
      }
      ok = OpenTexture(backend, d, style, code);
      if (ok) {
        if (scale_request) d->copy_flags |= kCopyScaled;
        d->offscreen = 1;
        d->scale_caps = g.caps.offscreen;
      }
      break;
    }
  }
  if (!ok) ReleaseSurfaces(backend, d);
  return ok;
}

// Also serves opens that failed halfway, so a cleared field must mean that nothing was taken.
// Surfaces go first, then the renderer or mode reference that was taken before them.
void Release(Backend &backend, VexoDisplay *d) {
  ReleaseSurfaces(backend, d);
  if (d->started_renderer) StopRenderer(backend);
  if (d->changed_mode) DropModeAlone(backend);
  *d = VexoDisplay{};  // cleared before it goes back
  // The record was built by placement new in a kyrmalloc block, so its destructor is called by
  // hand and the block goes to kyrfree.
  d->~VexoDisplay();
  kyrfree(d);
}

bool Live(Backend &backend, const VexoDisplay *d) {
  // The attachment tells this display's hold on the window from a newer display's. Once it no
  // longer matches, the window must be left alone.
  return d && d->source_width && backend.Attached(d->window, d->attachment);
}

kyr::video::Pixels BufferPixels(const VexoDisplay *d) {
  return kyr::video::Pixels{d->buffer, d->buffer_pitch, d->buffer_width, d->buffer_height,
                            d->buffer_format};
}

// A source rectangle cut to the picture; false when nothing is left.
bool CutToSource(const VexoDisplay *d, const VexoRect &r, VexoRect *out) {
  // The edges are summed in 64 bits so that x plus width cannot overflow, and a negative size
  // counts as zero. With x -8 and width 24 the edges are 0 and 16, which leaves 16 columns.
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{r.x} + std::max(r.width, 0), d->source_width);
  const int64_t y1 = std::min<int64_t>(int64_t{r.y} + std::max(r.height, 0), d->source_height);
  if (x1 <= x0 || y1 <= y0) return false;
  *out = VexoRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
  return true;
}

// Where a source rectangle lands in the client area (destination size /
// source size, 64-bit, truncating both edges so neighbours meet).
VexoRect ToClient(const VexoDisplay *d, const VexoRect &r) {
  auto scale = [](int64_t v, uint32_t to, uint32_t from) { return v * to / from; };
  // Scaling edges rather than widths leaves no gaps: a source 3 wide shown 10 wide has edges 0, 3,
  // 6 and 10, so its columns become 3, 3 and 4 wide.
  const int64_t x0 = scale(r.x, d->destination_width, d->source_width);
  const int64_t y0 = scale(r.y, d->destination_height, d->source_height);
  const int64_t x1 = scale(int64_t{r.x} + r.width, d->destination_width, d->source_width);
  const int64_t y1 = scale(int64_t{r.y} + r.height, d->destination_height, d->source_height);
  return VexoRect{int32_t(d->offset_x + x0), int32_t(d->offset_y + y0), int32_t(x1 - x0),
                  int32_t(y1 - y0)};
}

VexoRect WholeSource(const VexoDisplay *d) {
  return VexoRect{0, 0, int32_t(d->source_width), int32_t(d->source_height)};
}

}  // namespace

// Points into g.error, so the text must be used or copied before the next open clears it.
const char *VexoDisplayLastError() { return g.error.c_str(); }

// Nothing happens until an open with kDisplayChangeMode. A zero in one of the three values makes
// that open pass the request over; the depth may be a bit count or a code from 1 to 3.
void VexoDisplaySetRequestedMode(uint32_t width, uint32_t height, uint32_t depth) {
  g.requested_width = width;
  g.requested_height = height;
  g.requested_depth = depth;
}

uint32_t VexoDisplayCodeBytes(int32_t code) {
  if (code >= 1 && code <= 2) return 3;
  if (code >= 3 && code <= 6) return 4;
  if (code >= 7 && code <= 14) return 2;
  return 1;  // 0 (palette) and 15 (YV12's luma)
}

// Answers 0 for a palette format and -1 for a layout without a code. A fourcc decides before the
// masks are looked at. A 32-bit format with red at 0xFF0000 and an alpha mask gives 3 + 2 = 5.
int32_t VexoDisplayFormatCode(const PixelFormat &f) {
  using namespace kyr::video;
  if (f.fourcc == kFourccUYVY) return 14;
  if (f.fourcc == kFourccYV12) return 15;
  if (f.fourcc == kFourccYUY2) return 13;
  if (f.fourcc != 0) return -1;
  switch (f.bits) {
    case 8: return 0;
    case 24: return f.red == 0xFF0000 ? 1 : 2;
    case 32: return (f.red == 0xFF0000 ? 3 : 4) + (f.alpha ? 2 : 0);
    case 16: {
      struct Masks {
        uint32_t red, green, blue, alpha;
        int32_t code;
      };
      // 11 and 12 are the layouts the converters of those codes write.
      static constexpr Masks kTable[] = {
          {0xF800, 0x07E0, 0x001F, 0, 10},      {0x7C00, 0x03E0, 0x001F, 0x8000, 8},
          {0x7C00, 0x03E0, 0x001F, 0, 9},       {0x0F00, 0x00F0, 0x000F, 0xF000, 7},
          {0xF800, 0x07C0, 0x003F, 0, 11},      {0xF000, 0x0FC0, 0x003F, 0, 12},
      };
      // All four masks must match: 0x7C00, 0x03E0, 0x001F is code 8 with alpha 0x8000 and code 9
      // without alpha.
      for (const Masks &m : kTable)
        if (f.red == m.red && f.green == m.green && f.blue == m.blue && f.alpha == m.alpha)
          return m.code;
      return -1;
    }
    default: return -1;
  }
}

// Fills in masks that agree with the code returned. At 3 or 4 bytes red takes the high colour byte
// whatever the window uses; at 2 bytes the window's red mask chooses between 5-6-5 and 5-5-5.
int32_t VexoDisplayDibFormat(uint32_t bytes_per_pixel, const PixelFormat &window, uint32_t masks[3]) {
  if (bytes_per_pixel >= 3) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
    return bytes_per_pixel == 3 ? 1 : 3;
  }
  if (window.bits == 16 && window.red == 0xF800) {
    masks[0] = 0xF800;
    masks[1] = 0x07E0;
    masks[2] = 0x001F;
    return 10;
  }
  masks[0] = 0x7C00;
  masks[1] = 0x03E0;
  masks[2] = 0x001F;
  return 9;
}

VexoDibGeometry VexoDisplayDibGeometry(uint32_t source_width, uint32_t bytes_per_pixel) {
  if (bytes_per_pixel == 0) return VexoDibGeometry{0, 0};
  // Widens the row to the whole pixels that fit in a multiple of 32 bytes. At 3 bytes, 100 pixels
  // are 300 bytes, rounded to 320, which holds 106 pixels; their 318 bytes round up to a row of
  // 320.
  const uint64_t width = RoundUp(uint64_t{source_width} * bytes_per_pixel, 32) / bytes_per_pixel;
  const uint64_t row = RoundUp(width * bytes_per_pixel, 4);
  return VexoDibGeometry{uint32_t(width), uint32_t(row)};
}

void VexoDisplayFillBlack(int32_t code, uint8_t *memory, int32_t pitch, uint32_t width,
                          uint32_t height) {
  if (!memory || pitch <= 0) return;
  auto row = [&](uint64_t y) { return memory + y * uint64_t(pitch); };
  if (code == 13 || code == 14) {
    // Pixel pairs of black: Y 0 with chroma 128, as words in memory order.
    const uint8_t pair[4] = {uint8_t(code == 13 ? 0x00 : 0x80), uint8_t(code == 13 ? 0x80 : 0x00),
                             uint8_t(code == 13 ? 0x00 : 0x80), uint8_t(code == 13 ? 0x80 : 0x00)};
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t *p = row(y);
      for (uint32_t x = 0; x + 1 < width; x += 2, p += 4) std::memcpy(p, pair, 4);
      // An odd width leaves a single pixel, which is half a pair.
      if (width & 1) std::memcpy(p, pair, 2);
    }
    return;
  }
  if (code == 15) {
    for (uint32_t y = 0; y < height; ++y) std::memset(row(y), 16, width);
    // The chroma planes follow the padded luma plane at half its pitch. Halving loses no row or
    // column because OpenTexture has made both sides even.
    uint8_t *chroma = row(height);
    const uint64_t half = uint64_t(pitch / 2);
    for (uint32_t plane = 0; plane < 2; ++plane)
      for (uint32_t y = 0; y < height / 2; ++y)
        std::memset(chroma + (uint64_t{plane} * (height / 2) + y) * half, 128, width / 2);
    return;
  }
  if (code < 0 || code > 12) return;
  // Bytes between the given width and the pitch stay as they are; on a locked window surface they
  // belong to pixels beside the picture. Code 1 at width 100 clears 300 bytes a row.
  const uint64_t bytes = uint64_t{width} * VexoDisplayCodeBytes(code);
  for (uint32_t y = 0; y < height; ++y) std::memset(row(y), 0, bytes);
}

// Names the kind of scaling by its width flag. From 320, a request for 640 is a multiple, 160 a
// divisor, 400 larger and 200 smaller; 320 itself gives 0, which needs no capability.
uint32_t VexoDisplayScaleKind(uint32_t requested, uint32_t source) {
  if (requested == source) return 0;
  if (source != 0 && requested % source == 0) return kScaleWidthMultiple;
  if (requested != 0 && source % requested == 0) return kScaleWidthDivisor;
  return requested > source ? kScaleWidthLarger : kScaleWidthSmaller;
}

VexoDisplay *VexoDisplayOpen(WindowHandle window, uint32_t width, uint32_t height,
                             uint32_t surface_flags) {
  Backend &backend = CurrentBackend();
  if (width == 0 || height == 0) return nullptr;
  g.error.clear();
  const uint32_t style = surface_flags & kDisplayStyleMask;
  kyr::video::WindowGeometry geometry;
  if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) {
    g.error = kModeNotSupported;
    return nullptr;
  }
  if (style > 10 || !backend.Geometry(window, &geometry)) {
    g.error = kNoStyle;
    return nullptr;
  }
  void *block = kyrmalloc(sizeof(VexoDisplay));
  if (!block) {
    g.error = kNoStyle;
    return nullptr;
  }
  auto *d = new (block) VexoDisplay{};  // every field cleared
  d->source_width = width;
  d->source_height = height;
  d->window = window;
  const uint32_t scale_request = surface_flags & kScaleRequestMask;
  const bool change_mode = (surface_flags & kDisplayChangeMode) != 0;

  bool ok = false;
  // The DIB style first tries to do without the renderer. If another display has that running,
  // this one takes a reference to it, so the mode is not restored while this display is open.
  if (style == 2) {
    if (SetModeAlone(backend, window, change_mode))
      d->changed_mode = 1;
    else
      d->started_renderer = StartRenderer(backend, change_mode, window);
    ok = OpenDib(backend, d, scale_request, change_mode);
  } else {
    d->started_renderer = StartRenderer(backend, change_mode, window);
    // Without a renderer a style asked for by number fails, while style 0 falls back to the DIB
    // section.
    if (!d->started_renderer) {
      if (style != 0)
        g.error = kNoRenderer;
      else
        ok = OpenDib(backend, d, scale_request, change_mode);
    } else if (style != 0) {
      ok = TryStyle(backend, d, style, scale_request, change_mode);
      // A text set by the style itself is more exact and stays; the general one fills in for
      // silent failures.
      if (!ok && g.error.empty()) g.error = g.screen_bits >= 1 && g.screen_bits <= 8 ? kNoPalettes : kNoStyle;
    } else {
      // The first style that opens wins. The DIB section comes second and takes scale requests, so
      // the overlay and off-screen styles get their turn here just when it cannot be set up.
      for (uint32_t s = 1; s <= 10 && !ok; ++s) {
        g.error.clear();
        ok = TryStyle(backend, d, s, scale_request, change_mode);
      }
      if (!ok) g.error = g.screen_bits >= 1 && g.screen_bits <= 8 ? kNoPalettes : kNoStyle;
    }
  }
  if (!ok) {
    Release(backend, d);
    return nullptr;
  }
  // Copied after the style has opened, so a mode change made on the way is included.
  d->screen_width = g.screen_width;
  d->screen_height = g.screen_height;
  d->screen_bits = g.screen_bits;
  // A window 656 wide with a client area 640 wide has nonclient_width 16; adding that to a picture
  // size gives the outer window size.
  d->client_left = geometry.client_x - geometry.x;
  d->client_top = geometry.client_y - geometry.y;
  d->nonclient_width = geometry.width - geometry.client_width;
  d->nonclient_height = geometry.height - geometry.client_height;
  d->window_width = width + uint32_t(d->nonclient_width);
  d->window_height = height + uint32_t(d->nonclient_height);
  // These two calls set the offset and destination that ToClient uses. The size passed equals the
  // source, so its scale kind is 0 and passes in every style.
  VexoDisplaySetOffset(0, d, 0);
  VexoDisplaySetScale(d, width, height);
  return d;
}

void VexoDisplayClose(VexoDisplay *d) {
  if (!d || d->source_width == 0) return;
  Backend &backend = CurrentBackend();
  // A close between lock and unlock must first give the surface back, provided the window is still
  // ours.
  if (d->surface_locked && Live(backend, d)) backend.UnlockWindowSurface(d->window);
  Release(backend, d);
}

// A lock that answers 1 needs a VexoDisplayUnlock after it. After a 0 the caller should not
// unlock, since that would drop the kCopyWholeFrame a failed lock may have left for the next
// frame.
int32_t VexoDisplayLock(VexoDisplay *d) {
  Backend &backend = CurrentBackend();
  if (!d) return 0;
  if (!Live(backend, d)) {  // the window went to a newer display of the other kind
    d->copy_flags |= kCopyWholeFrame;
    return 0;
  }
  if (d->primary) {
    // No flag is needed here, as VexoDisplaySetOffset sets kCopyWholeFrame when it clears
    // minimised.
    if (d->minimised) return 0;
    kyr::video::Pixels surface;
    if (!backend.LockWindowSurface(d->window, &surface)) {
      d->copy_flags |= kCopyWholeFrame;
      return 0;
    }
    // The surface is fetched afresh each time: after a resize or a mode
    // change it may be smaller or of another layout, and then nothing is
    // written this frame.
    const bool fits = d->offset_x >= 0 && d->offset_y >= 0 &&
                      int64_t{d->offset_x} + d->source_width <= surface.width &&
                      int64_t{d->offset_y} + d->source_height <= surface.height &&
                      surface.pitch > 0 &&
                      VexoDisplayFormatCode(surface.format) == int32_t(d->copy_flags & 15);
    if (!fits) {
      backend.UnlockWindowSurface(d->window);
      d->copy_flags |= kCopyWholeFrame;
      return 0;
    }
    d->surface_locked = 1;
    // With offset 8, 4, a pitch of 2560 and 4 bytes a pixel, writing starts 4 * 2560 + 8 * 4 =
    // 10272 bytes in.
    d->lock_pointer = surface.memory + int64_t{d->offset_y} * surface.pitch +
                      int64_t{d->offset_x} * d->bytes_per_pixel;
    d->lock_pitch = surface.pitch;
  } else {
    d->lock_pointer = d->buffer;
    d->lock_pitch = d->buffer_pitch;
  }
  d->lock_width = d->source_width;
  d->lock_height = d->source_height;
  return 1;
}

int32_t VexoDisplayUnlock(VexoDisplay *d) {
  if (!d) return 1;
  Backend &backend = CurrentBackend();
  const bool live = Live(backend, d);
  if (d->surface_locked) {
    // Reset even when the window has gone to another display, so that VexoDisplayClose does not
    // unlock it later.
    d->surface_locked = 0;
    if (live) {
      backend.UnlockWindowSurface(d->window);
      const VexoRect video = ToClient(d, WholeSource(d));
      backend.UpdateWindowSurface(d->window, &video, 1);
    }
  } else if (d->overlay && live && d->lock_pointer) {
    // No changed rectangles reach an overlay: the whole texture goes up.
    backend.UploadTexture(d->texture, BufferPixels(d), WholeSource(d));
    backend.ShowTexture(d->window, d->texture, WholeSource(d), ToClient(d, WholeSource(d)));
    d->overlay_shown = 1;
  }
  d->lock_pointer = nullptr;
  d->lock_pitch = 0;
  d->lock_width = d->lock_height = 0;
  d->copy_flags &= ~kCopyWholeFrame;
  return 1;
}

void VexoDisplayBlitRects(VexoDisplay *d, const VexoRect *rects, int32_t count) {
  Backend &backend = CurrentBackend();
  if (!d || count <= 0 || !Live(backend, d)) return;
  // Null rects ask for a full repaint, but count must still be positive to get this far.
  const bool whole = rects == nullptr;
  if (d->primary) {
    // The copy went straight to the surface; only a repaint shows it again.
    if (whole) {
      const VexoRect video = ToClient(d, WholeSource(d));
      backend.UpdateWindowSurface(d->window, &video, 1);
    }
    return;
  }
  if (d->overlay) {
    if (whole && d->overlay_shown)
      backend.ShowTexture(d->window, d->texture, WholeSource(d), ToClient(d, WholeSource(d)));
    return;
  }
  const kyr::video::Pixels buffer = BufferPixels(d);
  if (d->offscreen) {
    // upload_whole follows an offset change, a scale change or a clear, when the changed
    // rectangles alone would leave stale parts in the texture.
    if (whole || d->upload_whole) {
      backend.UploadTexture(d->texture, buffer, WholeSource(d));
      d->upload_whole = 0;
    } else {
      for (int32_t i = 0; i < count; ++i) {
        VexoRect r;
        if (CutToSource(d, rects[i], &r)) backend.UploadTexture(d->texture, buffer, r);
      }
    }
    // The whole texture is drawn every frame: the renderer keeps no picture.
    backend.ShowTexture(d->window, d->texture, WholeSource(d), ToClient(d, WholeSource(d)));
    return;
  }
  // DIB section.
  std::vector<VexoRect> shown;
  const int32_t n = whole || d->upload_whole ? 1 : count;
  for (int32_t i = 0; i < n; ++i) {
    VexoRect r;
    if (!CutToSource(d, whole || d->upload_whole ? WholeSource(d) : rects[i], &r)) continue;
    const VexoRect to = ToClient(d, r);
    // Scaled down, a thin rectangle can vanish: the first column of a source 4 wide, shown 2 wide,
    // runs from 0 to 0.
    if (to.width <= 0 || to.height <= 0) continue;
    if (backend.BlitToWindow(d->window, buffer, r, to)) shown.push_back(to);
  }
  d->upload_whole = 0;
  if (!shown.empty()) backend.UpdateWindowSurface(d->window, shown.data(), int(shown.size()));
}

bool VexoDisplaySetScale(VexoDisplay *d, uint32_t width, uint32_t height) {
  if (!d) return false;
  if (width == 0) width = d->screen_width;
  if (height == 0) height = d->screen_height;
  bool width_done = false, height_done = false;
  if (width != 0) {
    const uint32_t bit = VexoDisplayScaleKind(width, d->source_width);
    // Width and height are judged apart, and a refused one keeps its former value, so an answer of
    // false can still mean that one side changed. A bit of 0 passes even the primary style's empty
    // caps.
    if ((d->scale_caps & bit) == bit) {
      d->destination_width = width;
      width_done = true;
    }
  }
  if (height != 0) {
    // Height flags lie four bits below the width flags that VexoDisplayScaleKind answers with.
    const uint32_t bit = VexoDisplayScaleKind(height, d->source_height) >> 4;
    if ((d->scale_caps & bit) == bit) {
      d->destination_height = height;
      height_done = true;
    }
  }
  d->window_width = d->destination_width + uint32_t(d->nonclient_width);
  d->window_height = d->destination_height + uint32_t(d->nonclient_height);
  d->upload_whole = 1;
  return width_done && height_done;
}

// Answers 0 just for a null display. A window that is minimised or whose geometry cannot be read
// gives 1 and keeps the old offset.
int32_t VexoDisplaySetOffset(int32_t x, VexoDisplay *d, int32_t y) {
  if (!d) return 0;
  kyr::video::WindowGeometry geometry;
  if (!CurrentBackend().Geometry(d->window, &geometry)) return 1;
  if (geometry.minimised) {
    d->minimised = 1;
    return 1;
  }
  d->minimised = 0;
  d->screen_x = geometry.client_x + x;
  d->screen_y = geometry.client_y + y;
  d->offset_x = x;
  d->offset_y = y;
  // Both flags are needed: kCopyWholeFrame concerns the next copy into the locked memory,
  // upload_whole the next blit out of the buffer.
  d->copy_flags |= kCopyWholeFrame;
  d->upload_whole = 1;
  return 1;
}

void VexoDisplayAlignPosition(int32_t *x, VexoDisplay *d, int32_t *y) {
  if (!d || !x || !y) return;
  int64_t screen_x = int64_t{d->client_left} + *x;
  if (d->primary) {
    const int64_t right = int64_t{d->screen_width} - d->source_width;
    // The lower bound is applied last, so a picture wider than the screen starts at 0 rather than
    // left of it.
    screen_x = std::max<int64_t>(std::min(screen_x, right), 0);
    const int64_t bottom = int64_t{d->screen_height} - d->source_height;
    const int64_t screen_y = std::max<int64_t>(std::min<int64_t>(int64_t{d->client_top} + *y, bottom), 0);
    *y = int32_t(screen_y - d->client_top);
  }
  const uint32_t bytes = d->screen_bits / 8;
  // The steps of 2, 8 and 4 pixels at 4, 3 and 2 bytes come to 8, 24 and 8 bytes, so the left edge
  // falls on a multiple of 8 bytes.
  const int64_t step = bytes == 4 ? 2 : bytes == 3 ? 8 : 4;
  // Rounds upwards on both sides of zero, where plain division would turn towards it: with step 4,
  // 13 becomes 16 and -5 becomes -4.
  screen_x = screen_x >= 0 ? (screen_x + step - 1) / step * step : -((-screen_x) / step * step);
  *x = int32_t(screen_x - d->client_left);
}

// The unlock at the end shows the black for the primary and overlay styles. DIB and off-screen
// displays show it at the next VexoDisplayBlitRects, which upload_whole makes a full one.
int32_t VexoDisplayClear(VexoDisplay *d) {
  if (!VexoDisplayLock(d)) return 0;
  const int32_t code = int32_t(d->copy_flags & 15);
  if (d->primary)
    VexoDisplayFillBlack(code, d->lock_pointer, d->lock_pitch, d->source_width, d->source_height);
  else  // the whole buffer, padding included
    VexoDisplayFillBlack(code, d->buffer, d->buffer_pitch, uint32_t(d->buffer_width),
                         uint32_t(d->buffer_height));
  d->upload_whole = 1;
  VexoDisplayUnlock(d);
  return 1;
}

const char *VexoDisplayStyleName(const VexoDisplay *d) {
  static constexpr const char *kNames[] = {
      "",
      "DirectDraw primary surface",
      "DIB Section",
      "DirectDraw YV12 overlay",
      "DirectDraw YUY2 overlay",
      "DirectDraw UYVY overlay",
      "DirectDraw YV12 off-screen surface",
      "DirectDraw YUY2 off-screen surface",
      "DirectDraw UYVY off-screen surface",
      "DirectDraw RGB off-screen video surface",
      "DirectDraw RGB off-screen system surface",
  };
  // The style number is the index, so the table must keep the order of the cases in TryStyle. A
  // null display or a number past 10 gives the empty text, not null.
  if (!d || d->style > 10) return kNames[0];
  return kNames[d->style];
}
