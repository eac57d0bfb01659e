// The player's window output for one movie: hands out memory to copy each
// frame into, in one of the surface layouts, and puts it on the screen in
// one of ten blitting styles.
#pragma once

#include <cstdint>

#include "platform/sdl/video/backend.h"
#include "vexo.h"

// Surface flags of VexoDisplayOpen.
inline constexpr uint32_t kDisplayStyleMask = 0x1F;      // 0 automatic, 1 to 10
inline constexpr uint32_t kDisplayChangeMode = 0x800000;  // to the requested mode
inline constexpr uint32_t kScaleRequestMask = 0xFF000000u;
// Scale-request bits (surface flags, scale caps).
inline constexpr uint32_t kScaleWidthMultiple = 0x80000000u;
inline constexpr uint32_t kScaleWidthLarger = 0x40000000u;
inline constexpr uint32_t kScaleWidthDivisor = 0x20000000u;
inline constexpr uint32_t kScaleWidthSmaller = 0x10000000u;
inline constexpr uint32_t kScaleHeightMultiple = 0x08000000u;
inline constexpr uint32_t kScaleHeightLarger = 0x04000000u;
inline constexpr uint32_t kScaleHeightDivisor = 0x02000000u;
inline constexpr uint32_t kScaleHeightSmaller = 0x01000000u;
// Copy-flag bits the display adds to the surface code.
inline constexpr uint32_t kCopyStraightToScreen = 0x4000000;  // no changed rectangles
inline constexpr uint32_t kCopyScaled = 0x8000000;            // one rectangle for the frame
inline constexpr uint32_t kCopyWholeFrame = 0x80000000u;

struct VexoDisplay {
  uint32_t source_width, source_height;
  uint32_t window_width, window_height;  // outer size that shows the destination
  uint32_t copy_flags;
  uint8_t *lock_pointer;  // while locked: where the frame goes
  int32_t lock_pitch;
  uint32_t lock_width, lock_height;  // while locked: the writable picture size
  int32_t client_left, client_top;   // client origin from the window's corner
  uint32_t screen_width, screen_height, screen_bits;
  int32_t nonclient_width, nonclient_height;
  uint32_t scale_caps;
  uint32_t destination_width, destination_height;
  kyr::video::Texture *texture;  // overlay and off-screen styles
  int32_t screen_x, screen_y;    // the video on the screen
  int32_t offset_x, offset_y;    // the video inside the client area
  kyr::video::WindowHandle window;
  uint32_t minimised, overlay, offscreen, overlay_shown;
  uint32_t style;
  uint32_t primary, started_renderer, changed_mode;
  // Our memory behind the DIB section or the texture (the texture's own lock
  // memory is write-only, so changed-block copies need a buffer that keeps
  // the previous frame).
  uint8_t *buffer;
  void *buffer_block;  // the allocation the aligned buffer lies in
  int32_t buffer_pitch;
  int32_t buffer_width, buffer_height;
  uint64_t buffer_bytes;
  kyr::video::PixelFormat buffer_format;
  uint32_t bytes_per_pixel;  // of the surface code
  uint64_t attachment;       // on the window's output (see Backend::Attach)
  uint32_t surface_locked;   // the window surface is locked (primary style)
  uint32_t upload_whole;     // the next BlitRects uploads the whole buffer
};

VexoDisplay *VexoDisplayOpen(kyr::video::WindowHandle window, uint32_t width, uint32_t height,
                             uint32_t surface_flags);
void VexoDisplayClose(VexoDisplay *display);
int32_t VexoDisplayLock(VexoDisplay *display);
int32_t VexoDisplayUnlock(VexoDisplay *display);
// rects in source coordinates; null with count 1 puts the whole picture up.
void VexoDisplayBlitRects(VexoDisplay *display, const VexoRect *rects, int32_t count);
bool VexoDisplaySetScale(VexoDisplay *display, uint32_t width, uint32_t height);
int32_t VexoDisplaySetOffset(int32_t x, VexoDisplay *display, int32_t y);
void VexoDisplayAlignPosition(int32_t *x, VexoDisplay *display, int32_t *y);
int32_t VexoDisplayClear(VexoDisplay *display);
const char *VexoDisplayStyleName(const VexoDisplay *display);

// The last error text of an open (empty when none).
const char *VexoDisplayLastError();
// The mode /D asks for: width, height and depth (16, 24, 32, 8, or the
// fallback codes 1, 2, 3). Consumed by the first open that changes the mode.
void VexoDisplaySetRequestedMode(uint32_t width, uint32_t height, uint32_t depth);

// Internal pieces, exposed for their tests.
int32_t VexoDisplayFormatCode(const kyr::video::PixelFormat &format);
// The DIB section's code for the screen's bytes per pixel, with its masks
// (red, green, blue) and, for two bytes, the window's own 16-bit masks.
int32_t VexoDisplayDibFormat(uint32_t bytes_per_pixel, const kyr::video::PixelFormat &window,
                             uint32_t masks[3]);
void VexoDisplayFillBlack(int32_t code, uint8_t *memory, int32_t pitch, uint32_t width,
                          uint32_t height);
// Bytes per pixel a surface code is laid out in (YV12: its luma plane).
uint32_t VexoDisplayCodeBytes(int32_t code);
// DIB section geometry for a movie width: pixels across and row bytes.
struct VexoDibGeometry {
  uint32_t width, row_bytes;
};
VexoDibGeometry VexoDisplayDibGeometry(uint32_t source_width, uint32_t bytes_per_pixel);
// The scale-request bit of a size change (0 for none); height bits are the
// width bits shifted right by 4.
uint32_t VexoDisplayScaleKind(uint32_t requested, uint32_t source);
