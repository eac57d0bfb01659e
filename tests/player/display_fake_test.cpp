// The display layer over the fake window system: style choice, error texts,
// formats, geometry, scaling, alignment, black fills, locks and mode changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sdl/video/fake_backend.h"
#include "player/display/display.h"

namespace {

using kyr::video::FakeBackend;
using kyr::video::PixelFormat;

// Only the address is used here, as a window handle that is not null; the value is not read in
// these tests.
int g_window_tag;
void *const kWindow = &g_window_tag;

class DisplayFake : public ::testing::Test {
 protected:
  void SetUp() override { kyr::video::SetBackend(&fake); }
  // The displays are closed while the fake is still installed, because closing goes through the
  // backend to release renderers and restore the mode. The requested mode is kept outside any
  // display, so it is zeroed lest a request that was never used change the mode in a later test.
  void TearDown() override {
    for (VexoDisplay *d : opened) VexoDisplayClose(d);
    kyr::video::SetBackend(nullptr);
    VexoDisplaySetRequestedMode(0, 0, 0);
  }
  // Remembers only displays that opened, so TearDown can close whatever a test leaves behind, also
  // after a failed assertion.
  VexoDisplay *Open(uint32_t w, uint32_t h, uint32_t flags) {
    VexoDisplay *d = VexoDisplayOpen(kWindow, w, h, flags);
    if (d) opened.push_back(d);
    return d;
  }
  // Takes the display off the list first; otherwise TearDown would close it a second time.
  void Close(VexoDisplay *d) {
    std::erase(opened, d);
    VexoDisplayClose(d);
  }
  FakeBackend fake;
  std::vector<VexoDisplay *> opened;
};

constexpr uint32_t kDoubleBoth = kScaleWidthMultiple | kScaleHeightMultiple;

TEST_F(DisplayFake, ChoosesStylesAndReportsWhyNot) {
  // One row sets up the fake, opens with `flags` and states the outcome. `flags` joins a style
  // number, 0 for automatic, with the scale abilities asked for. In `copy_flags` the low four bits
  // are the pixel layout code, such as 3 for 32-bit RGB or 13 for YUY2, and the higher bits say
  // how the picture reaches the screen.
  struct Case {
    const char *what;
    bool renderer;
    uint32_t screen_bits;
    PixelFormat window;
    uint32_t overlay_caps;
    bool textures_fail;
    uint32_t flags;
    uint32_t style;  // 0: the open fails
    const char *error;
    uint32_t copy_flags;
  };
  const PixelFormat xrgb{0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
  const PixelFormat rgb565{0, 16, 0xF800, 0x07E0, 0x001F, 0};
  // Red has six bits and green five, a layout that matches no code, so styles that must write the
  // window's own layout are refused.
  const PixelFormat red6{0, 16, 0xFC00, 0x03E0, 0x001F, 0};
  const PixelFormat palette{0, 8, 0, 0, 0, 0};
  const Case cases[] = {
      {"no renderer falls to the DIB", false, 32, xrgb, 0, false, 0, 2, "", 3},
      {"no renderer at 8 bits", false, 8, palette, 0, false, 0, 0, "256 color mode not supported.", 0},
      {"a renderer style without a renderer", false, 32, xrgb, 0, false, 4, 0, "DirectDraw is not available", 0},
      {"automatic takes the primary", true, 32, xrgb, 0, false, 0, 1, "", 3 | kCopyStraightToScreen},
      {"a scale request rules out the primary", true, 32, xrgb, 0, false, kDoubleBoth, 2, "",
       3 | kCopyScaled},
      {"the primary at 16 bits 5-6-5", true, 16, rgb565, 0, false, 1, 1, "", 10 | kCopyStraightToScreen},
      {"the DIB at 16 bits 5-6-5", true, 16, rgb565, 0, false, 2, 2, "", 10},
      {"an unknown primary layout", true, 16, red6, 0, false, 1, 0, "Video mode not supported.", 0},
      {"an overlay that cannot stretch", true, 32, xrgb, 0, false, 3 | kDoubleBoth, 0,
       "No capable blitting style available.", 0},
      {"an overlay that can", true, 32, xrgb, 0xFF000000u, false, 3 | kDoubleBoth, 3, "",
       15 | kCopyStraightToScreen},
      {"YUY2 overlay", true, 32, xrgb, 0, false, 4, 4, "", 13 | kCopyStraightToScreen},
      {"UYVY off-screen, scaled", true, 32, xrgb, 0, false, 8 | kDoubleBoth, 8, "", 14 | kCopyScaled},
      {"YV12 off-screen", true, 32, xrgb, 0, false, 6, 6, "", 15},
      {"RGB off-screen in the window's layout", true, 32, xrgb, 0, false, 9, 9, "", 3},
      {"RGB off-screen of an unknown layout", true, 16, red6, 0, false, 10, 0, "Video mode not supported.", 0},
      {"textures that cannot be made", true, 32, xrgb, 0, true, 7, 0, "No capable blitting style available.", 0},
      {"automatic at 8 bits, no YUV textures", true, 8, palette, 0, true, 0, 0,
       "256 color mode not supported.", 0},
      {"a style beyond 10", true, 32, xrgb, 0, false, 11, 0, "No capable blitting style available.", 0},
  };
  // All rows share one fake, so each sets every field it depends on; a value left from the row
  // before would change the style chosen.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake.renderer = c.renderer;
    fake.screen.bits = c.screen_bits;
    fake.window_format = c.window;
    fake.caps.overlay = c.overlay_caps;
    fake.textures_fail = c.textures_fail;
    VexoDisplay *d = Open(64, 48, c.flags);
    // Compared on success too: a row that opens after one that failed shows that the old error
    // text has been cleared.
    EXPECT_STREQ(VexoDisplayLastError(), c.error);
    if (c.style == 0) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->style, c.style);
    // The whole-frame bit is masked off because it says what the next put-up must send, not which
    // style or layout was chosen.
    EXPECT_EQ(d->copy_flags & ~kCopyWholeFrame, c.copy_flags);
    // Closed in every round, so that the next row starts with a window no display is using.
    Close(d);
  }
}

TEST_F(DisplayFake, StyleNames) {
  const char *names[] = {"DirectDraw primary surface", "DIB Section", "DirectDraw YV12 overlay",
                         "DirectDraw YUY2 overlay", "DirectDraw UYVY overlay",
                         "DirectDraw YV12 off-screen surface", "DirectDraw YUY2 off-screen surface",
                         "DirectDraw UYVY off-screen surface", "DirectDraw RGB off-screen video surface",
                         "DirectDraw RGB off-screen system surface"};
  for (uint32_t style = 1; style <= 10; ++style) {
    // With the fake's default set-up each style from 1 to 10 opens when asked for by number, and
    // the name shows that no other was put in its place.
    VexoDisplay *d = Open(32, 32, style);
    ASSERT_NE(d, nullptr) << style;
    EXPECT_STREQ(VexoDisplayStyleName(d), names[style - 1]);
    Close(d);
  }
  EXPECT_STREQ(VexoDisplayStyleName(nullptr), "");
}

TEST(DisplayFormat, CodesOfPixelLayouts) {
  using kyr::video::kFourccUYVY;
  using kyr::video::kFourccYUY2;
  using kyr::video::kFourccYV12;
  // A format lists its FOURCC, bits per pixel, then the red, green, blue and alpha masks. The
  // masks must match exactly: 32 bits with red on top is code 3 without an alpha mask and 5 with
  // one, and swapping red and blue gives 4 or 6. A 5-5-5 layout counts only when declared as 16
  // bits, since the row that says 15 yields -1.
  struct Case {
    PixelFormat f;
    int32_t code;
  };
  const Case cases[] = {
      {{kFourccUYVY, 16, 0, 0, 0, 0}, 14},
      {{kFourccYV12, 12, 0, 0, 0, 0}, 15},
      {{kFourccYUY2, 16, 0, 0, 0, 0}, 13},
      {{0x3231564E, 12, 0, 0, 0, 0}, -1},  // NV12: not ours
      {{0, 8, 0, 0, 0, 0}, 0},
      {{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 1},
      {{0, 24, 0xFF, 0xFF00, 0xFF0000, 0}, 2},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 3},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 4},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 5},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, 6},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0}, 10},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, 8},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0}, 9},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, 7},
      {{0, 16, 0xF800, 0x07C0, 0x003F, 0}, 11},  // what the code 11 converter writes
      {{0, 16, 0xF000, 0x0FC0, 0x003F, 0}, 12},
      {{0, 16, 0xFC00, 0x03E0, 0x001F, 0}, -1},  // six-bit red fields the converters never write
      {{0, 16, 0xFC00, 0x03F0, 0x000F, 0}, -1},
      {{0, 16, 0x001F, 0x07E0, 0xF800, 0}, -1},
      {{0, 15, 0x7C00, 0x03E0, 0x001F, 0}, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(VexoDisplayFormatCode(c.f), c.code) << std::hex << c.f.red;
}

TEST(DisplayFormat, DibMasks) {
  uint32_t m[3];
  // The first argument is bytes per pixel. Four and three bytes give fixed codes, 3 and 1, even
  // with an empty window format; m receives the red, green and blue masks in that order.
  EXPECT_EQ(VexoDisplayDibFormat(4, PixelFormat{}, m), 3);
  EXPECT_EQ(m[0], 0xFF0000u);
  EXPECT_EQ(VexoDisplayDibFormat(3, PixelFormat{}, m), 1);
  // At two bytes the window's own masks decide, so that the DIB can be copied without conversion:
  // 5-6-5 gives 10 and 5-5-5 gives 9.
  EXPECT_EQ(VexoDisplayDibFormat(2, PixelFormat{0, 16, 0xF800, 0x07E0, 0x1F, 0}, m), 10);
  EXPECT_EQ(m[1], 0x07E0u);
  EXPECT_EQ(VexoDisplayDibFormat(2, PixelFormat{0, 16, 0x7C00, 0x03E0, 0x1F, 0}, m), 9);
  EXPECT_EQ(m[0], 0x7C00u);
}

TEST(DisplayFormat, DibGeometry) {
  // Rows are padded to a multiple of 32 bytes, and `pixels` is how many whole pixels fit in the
  // padded row. At 3 bytes, 100 pixels take 300 bytes, padded to 320, which holds 106 pixels with
  // two bytes over; at 2 bytes, 11 pixels take 22, padded to 32, which holds 16.
  struct Case {
    uint32_t width, bytes, pixels, row;
  };
  const Case cases[] = {{100, 3, 106, 320}, {100, 4, 104, 416}, {100, 2, 112, 224},
                        {1, 3, 10, 32},     {32, 4, 32, 128},   {11, 2, 16, 32}};
  for (const Case &c : cases) {
    const VexoDibGeometry g = VexoDisplayDibGeometry(c.width, c.bytes);
    EXPECT_EQ(g.width, c.pixels) << c.width << " at " << c.bytes;
    EXPECT_EQ(g.row_bytes, c.row) << c.width << " at " << c.bytes;
  }
}

TEST_F(DisplayFake, DibSectionBufferHasTheRoundedGeometry) {
  // Without a renderer, an automatic open ends up with the DIB.
  fake.renderer = false;
  fake.screen.bits = 24;
  fake.window_format = PixelFormat{0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
  VexoDisplay *d = Open(100, 10, 0);
  ASSERT_NE(d, nullptr);
  // The buffer is wider than the picture: 100 pixels of 3 bytes are padded to 320 bytes, room for
  // 106. The lock still reports a width of 100, so a writer must step from row to row by the pitch
  // and not by the width.
  EXPECT_EQ(d->buffer_width, 106);
  EXPECT_EQ(d->buffer_pitch, 320);
  EXPECT_EQ(d->copy_flags & 15, 1u);
  ASSERT_EQ(VexoDisplayLock(d), 1);
  EXPECT_EQ(d->lock_pitch, 320);
  EXPECT_EQ(d->lock_width, 100u);
  VexoDisplayUnlock(d);
}

TEST(DisplayScale, KindsOfSizeChange) {
  // `bit` is the single ability a scaler needs for this change of width. Exact ratios come first:
  // 960 is three times 320 and counts as a multiple, not just as larger, and 100 goes three times
  // into 300 and counts as a divisor. 500 and 300 against 320 are neither, so they are plain
  // larger and smaller. Equal sizes need nothing.
  struct Case {
    uint32_t requested, source, bit;
  };
  const Case cases[] = {{320, 320, 0},
                        {640, 320, kScaleWidthMultiple},
                        {960, 320, kScaleWidthMultiple},
                        {160, 320, kScaleWidthDivisor},
                        {100, 300, kScaleWidthDivisor},
                        {500, 320, kScaleWidthLarger},
                        {300, 320, kScaleWidthSmaller}};
  for (const Case &c : cases) EXPECT_EQ(VexoDisplayScaleKind(c.requested, c.source), c.bit) << c.requested;
}

TEST_F(DisplayFake, SetScaleHonoursTheCaps) {
  // Off-screen surfaces can stretch by whole factors only, while the DIB takes any size and the
  // primary none but the source's.
  fake.caps.offscreen = kScaleWidthMultiple | kScaleHeightMultiple;
  // The screen is three times 320 by 240 on both axes, so asking for 0, the screen's size, is a
  // whole factor that the off-screen style accepts.
  fake.screen = {960, 720, 32};
  // The window frame adds 6 pixels across and 30 down, which must be added to the destination to
  // get the outer window size.
  fake.geometry.width = fake.geometry.client_width + 6;
  fake.geometry.height = fake.geometry.client_height + 30;
  struct Case {
    uint32_t style, width, height;
    bool accepted;
    uint32_t destination_width, destination_height;
  };
  // Each axis is judged by itself, and one refusal makes the result false. With style 7, 500 x 480
  // is refused across, so the width stays at 320, yet 480 is twice 240 and is taken. A caller must
  // therefore read the destination back after a false result.
  const Case cases[] = {
      {2, 640, 480, true, 640, 480},  {2, 500, 100, true, 500, 100},
      {1, 320, 240, true, 320, 240},  {1, 640, 240, false, 320, 240},
      {7, 640, 720, true, 640, 720},  {7, 500, 480, false, 320, 480},
      {7, 0, 0, true, 960, 720},  // 0 is the screen's size
      {1, 0, 0, false, 320, 240},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style * 100000 + c.width);
    VexoDisplay *d = Open(320, 240, c.style);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VexoDisplaySetScale(d, c.width, c.height), c.accepted);
    EXPECT_EQ(d->destination_width, c.destination_width);
    EXPECT_EQ(d->destination_height, c.destination_height);
    EXPECT_EQ(d->window_width, c.destination_width + 6);
    EXPECT_EQ(d->window_height, c.destination_height + 30);
    Close(d);
  }
}

TEST_F(DisplayFake, AlignPositionSnapsAndKeepsThePrimaryOnScreen) {
  // Positions passed in are relative to the window, but alignment and clamping work on screen
  // coordinates, so the border is added before and taken off after.
  fake.geometry.client_x = 4;  // a 4-pixel left border
  fake.geometry.client_y = 20;
  struct Case {
    uint32_t style, bits;
    int32_t x, y, want_x, want_y;
  };
  const Case cases[] = {
      {1, 32, 5, 7, 6, 7},        // 4 + 5 = 9 -> 10
      {1, 24, 5, 7, 12, 7},       // 9 -> 16
      {1, 16, 5, 7, 8, 7},        // 9 -> 12
      {1, 32, 2000, 900, 700, 508},  // right edge 1024 - 320, bottom 768 - 240
      {1, 32, -50, -50, -4, -20},  // held at the screen's top-left
      {2, 32, 2000, 900, 2000, 900},  // only the primary is held on screen
      {2, 24, 1, 3, 4, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    fake.screen.bits = c.bits;
    // The window's format has to follow the depth, because the primary opens only on a layout it
    // knows and its bytes per pixel set the alignment step.
    fake.window_format = c.bits == 16   ? PixelFormat{0, 16, 0xF800, 0x07E0, 0x1F, 0}
                         : c.bits == 24 ? PixelFormat{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}
                                        : PixelFormat{0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    VexoDisplay *d = Open(320, 240, c.style);
    ASSERT_NE(d, nullptr);
    int32_t x = c.x, y = c.y;
    // Changes x and y in place. The screen x is rounded up so that the row starts on an 8-byte
    // boundary: a step of 2 pixels at 32 bits, 4 at 16 and 8 at 24, where 8 pixels are 24 bytes.
    // For x = 5 at 24 bits, 4 + 5 = 9 goes up to 16, less the border is 12. The y is never
    // rounded, only held on screen for the primary.
    VexoDisplayAlignPosition(&x, d, &y);
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(y, c.want_y);
    Close(d);
  }
}

// Bytes of a black fill of 3 x 2 (or the given size) with 0xEE around it.
std::vector<uint8_t> Fill(int32_t code, uint32_t width, uint32_t height, int32_t pitch) {
  // Twice the size of the rows, which leaves room for the chroma planes behind the luma and a
  // guard area where a write past the end would show.
  std::vector<uint8_t> memory(size_t(pitch) * height * 2, 0xEE);
  VexoDisplayFillBlack(code, memory.data(), pitch, width, height);
  return memory;
}

TEST(DisplayClear, ExactBytesOfEveryLayout) {
  const uint8_t E = 0xEE;
  // Three pixels, two rows, 16-byte rows: every RGB layout is zero bytes.
  for (int32_t code = 1; code <= 12; ++code) {
    const std::vector<uint8_t> m = Fill(code, 3, 2, 16);
    // At most 12 of the 16 bytes in a row belong to pixels, so the check sees both that the pixels
    // are zeroed and that the padding keeps its 0xEE.
    const size_t bytes = 3 * VexoDisplayCodeBytes(code);
    for (size_t row = 0; row < 2; ++row)
      for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(m[row * 16 + i], i < bytes ? 0 : E) << code << " " << row << " " << i;
    // The first byte after two rows of 16; a third row would have overwritten it.
    EXPECT_EQ(m[32], E);
  }
  // Black in YUV is not all zero bytes: the chroma has to be 0x80, or the picture would be tinted.
  // The width is odd, and the half pair at the end is still filled, 6 bytes in all.
  const std::vector<uint8_t> yuy2 = Fill(13, 3, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(yuy2.begin(), yuy2.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, E, E}));
  // The same values with chroma ahead of luma, so each pair of bytes is swapped against YUY2.
  const std::vector<uint8_t> uyvy = Fill(14, 3, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(uyvy.begin(), uyvy.begin() + 8),
            (std::vector<uint8_t>{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, E, E}));
  // With an even width the fill must stop exactly at 8 bytes; the ninth, already in the next row,
  // stays 0xEE.
  const std::vector<uint8_t> uyvy_even = Fill(14, 4, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(uyvy_even.begin(), uyvy_even.begin() + 9),
            (std::vector<uint8_t>{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, E}));
  // YV12, 5 x 4 with pitch 8: luma rows of 16, then two chroma planes of
  // 2 rows of 2 bytes at pitch 4.
  const std::vector<uint8_t> yv12 = Fill(15, 5, 4, 8);
  std::vector<uint8_t> want(64, E);
  for (int row = 0; row < 4; ++row) std::memset(&want[size_t(row) * 8], 16, 5);
  // Luma takes 4 x 8 = 32 bytes, so the first chroma plane starts at 32 and the second at 32 + 2 x
  // 4 = 40. They are adjacent with the same pitch, so one loop over four rows covers both. A width
  // of 5 halves to 2, and the odd column gets no chroma of its own.
  for (int row = 0; row < 4; ++row) std::memset(&want[32 + size_t(row) * 4], 128, 2);
  EXPECT_EQ(yv12, want);
  // Code 0 (palette) and codes beyond 15 write nothing.
  EXPECT_EQ(Fill(0, 3, 1, 8)[0], 0);  // 8-bit: one zero byte per pixel
  // 16 is one past the last code; the whole buffer, 8 x 1 x 2 = 16 bytes, must be untouched.
  EXPECT_EQ(Fill(16, 3, 1, 8), std::vector<uint8_t>(16, E));
}

TEST_F(DisplayFake, ClearBlackensTheWholeTextureBuffer) {
  VexoDisplay *d = Open(5, 3, 7);  // YUY2 off-screen, odd width: the texture is 6 wide
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->buffer_width, 6);
  ASSERT_EQ(VexoDisplayLock(d), 1);
  // Dirties the buffer first, so that black found afterwards can only have come from the clear.
  std::memset(d->lock_pointer, 0x55, size_t(d->lock_pitch) * 3);
  VexoDisplayUnlock(d);
  ASSERT_EQ(VexoDisplayClear(d), 1);
  // Six pixels of two bytes: the extra column that rounds the width up to even is blackened too,
  // not just the five of the picture.
  const uint8_t row[12] = {0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80};
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(d->buffer + y * d->buffer_pitch, row, 12), 0);
  // The next put-up sends the whole buffer.
  auto *texture = fake.textures.back();
  texture->uploads.clear();
  // Only a small block is reported, yet the clear changed everything; sending just the block would
  // leave the old picture around it.
  const VexoRect one{0, 0, 2, 2};
  VexoDisplayBlitRects(d, &one, 1);
  ASSERT_EQ(texture->uploads.size(), 1u);
  // The upload is as wide as the picture, 5, although the texture is 6.
  EXPECT_EQ(texture->uploads[0].width, 5);
}

TEST_F(DisplayFake, PrimaryLocksAreCheckedAgainstTheRealSurface) {
  // The surface gets its size before the display opens, so that the later offsets can be checked
  // against edges at 100 and 80.
  fake.ResizeSurface(100, 80);
  VexoDisplay *d = Open(64, 48, 1);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(VexoDisplayLock(d), 1);
  // The primary has no buffer of its own: the pointer leads straight into the window's surface,
  // which is why every lock has to check the bounds.
  EXPECT_EQ(d->lock_pointer, fake.surface.data());
  VexoDisplayUnlock(d);
  ASSERT_EQ(fake.surface_updates.size(), 1u);  // shown at unlock
  EXPECT_EQ(fake.surface_updates[0].width, 64);

  VexoDisplaySetOffset(36, d, 32);  // 36 + 64 = 100, 32 + 48 = 80: just fits
  ASSERT_EQ(VexoDisplayLock(d), 1);
  // The offset becomes bytes: 32 whole rows by the surface's pitch, then 36 pixels of 4 bytes.
  EXPECT_EQ(d->lock_pointer, fake.surface.data() + 32 * fake.surface_pitch + 36 * 4);
  VexoDisplayUnlock(d);

  VexoDisplaySetOffset(37, d, 32);  // one pixel past the right edge
  // The offset itself is accepted and the lock is what refuses, so callers must look at the result
  // of each lock before writing.
  EXPECT_EQ(VexoDisplayLock(d), 0);
  // With the picture moved and nothing written, the whole-frame flag is up, so the next update is
  // not cut down to the changed blocks.
  EXPECT_NE(d->copy_flags & kCopyWholeFrame, 0u);
  VexoDisplaySetOffset(-1, d, 0);
  EXPECT_EQ(VexoDisplayLock(d), 0);

  VexoDisplaySetOffset(0, d, 0);
  // The position is unchanged and was fine before; the lock measures the surface anew each time
  // instead of trusting the size seen at open.
  fake.ResizeSurface(60, 80);  // the window shrank under the display
  EXPECT_EQ(VexoDisplayLock(d), 0);
  fake.ResizeSurface(100, 80);
  // The size fits again, but the pixels are now 2 bytes instead of 4, and a decoder still writing
  // the old layout would overrun its rows.
  fake.window_format = PixelFormat{0, 16, 0xF800, 0x07E0, 0x1F, 0};  // the mode changed
  EXPECT_EQ(VexoDisplayLock(d), 0);
}

TEST_F(DisplayFake, OffScreenUploadsChangedRectanglesAndShowsTheWholeTexture) {
  VexoDisplay *d = Open(64, 32, 9 | kDoubleBoth);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(VexoDisplaySetScale(d, 128, 64));
  auto *texture = fake.textures.back();
  // Uses up the whole-frame put-up owed after opening; the lists are then emptied so that they
  // hold only what the next call does.
  VexoDisplayBlitRects(d, nullptr, 1);  // first frame: whole
  texture->uploads.clear();
  fake.shows.clear();
  // Clipped to the 64 x 32 picture: 48 + 32 = 80 is cut to 64, leaving 16 across, and 16 + 32 = 48
  // is cut to 32, leaving 16 down.
  const VexoRect rects[] = {{16, 0, 16, 16}, {48, 16, 32, 32}};  // the second reaches past the picture
  VexoDisplayBlitRects(d, rects, 2);
  ASSERT_EQ(texture->uploads.size(), 2u);
  EXPECT_EQ(texture->uploads[0].x, 16);
  EXPECT_EQ(texture->uploads[1].width, 16);
  EXPECT_EQ(texture->uploads[1].height, 16);
  // The uploads are partial, but the texture is shown once per call and in full, 64 x 32 stretched
  // to 128 x 64, however many rectangles changed.
  ASSERT_EQ(fake.shows.size(), 1u);
  EXPECT_EQ(fake.shows[0].first.width, 64);
  EXPECT_EQ(fake.shows[0].second.width, 128);
  EXPECT_EQ(fake.shows[0].second.height, 64);
}

TEST_F(DisplayFake, DibPutsRectanglesUpScaled) {
  // The flags name the kind of scaling for each axis: 30 to 45 is no whole factor and needs the
  // larger ability, 20 to 40 is double and needs the multiple one.
  VexoDisplay *d = Open(30, 20, 2 | kScaleWidthLarger | kScaleHeightMultiple);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(VexoDisplaySetScale(d, 45, 40));
  VexoDisplaySetOffset(10, d, 5);
  fake.blits.clear();
  const VexoRect rects[] = {{0, 0, 16, 16}, {16, 16, 14, 4}};
  VexoDisplayBlitRects(d, rects, 2);
  VexoDisplayBlitRects(d, rects, 2);  // after SetOffset the first put-up was whole
  // One blit for the whole picture from the first call, then one for each rectangle from the
  // second.
  ASSERT_EQ(fake.blits.size(), 3u);
  EXPECT_EQ(fake.blits[0].first.width, 30);
  // Rectangles are scaled by their edges: 16 goes to 24 and 30 to 45, so the right one is 45 - 24
  // = 21 wide and starts where the left one ends, with no gap or overlap. The offset is added
  // after scaling and is not scaled itself.
  const VexoRect a = fake.blits[1].second, b = fake.blits[2].second;
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 5);
  EXPECT_EQ(a.width, 24);   // 16 x 45 / 30
  EXPECT_EQ(a.height, 32);
  EXPECT_EQ(b.x, 10 + 24);  // meets its neighbour
  EXPECT_EQ(b.width, 45 - 24);
  EXPECT_EQ(b.y, 5 + 32);
  EXPECT_EQ(b.height, 8);
}

TEST_F(DisplayFake, RendererDisplaysShareOneRendererAndANewKindTakesTheWindowOver) {
  VexoDisplay *movie = Open(32, 32, 7);
  VexoDisplay *logo = Open(32, 32, 9);
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(fake.renderers_opened, 1);
  EXPECT_EQ(VexoDisplayLock(movie), 1);  // both still work
  VexoDisplayUnlock(movie);
  Close(movie);
  // The renderer belongs to the window and is shared, so closing one display must leave it alone
  // while another still uses it.
  EXPECT_EQ(fake.renderers_closed, 0);
  EXPECT_EQ(VexoDisplayLock(logo), 1);
  VexoDisplayUnlock(logo);

  // A window shows either through its surface or through a renderer, not both at once, so opening
  // a DIB shuts the renderer although a display on it is still open.
  VexoDisplay *dib = Open(32, 32, 2);  // the surface kind takes the window
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(fake.renderers_closed, 1);
  EXPECT_EQ(VexoDisplayLock(logo), 0);  // stale: nothing to write into
  fake.shows.clear();
  // A stale display can still be called; it shows nothing, because its texture went with the
  // renderer.
  VexoDisplayBlitRects(logo, nullptr, 1);
  EXPECT_TRUE(fake.shows.empty());
  Close(logo);  // closing a stale display leaves the new one alone
  EXPECT_EQ(VexoDisplayLock(dib), 1);
  VexoDisplayUnlock(dib);
}

TEST_F(DisplayFake, ModeChangeTriesTheDepthsInOrderAndRestoresOnTheLastClose) {
  // The fake accepts only these modes, which makes the attempt at 16 bits fail and the one at 32
  // succeed; 24 is then never tried.
  fake.modes = {{800, 600, 32}, {800, 600, 24}};
  VexoDisplaySetRequestedMode(800, 600, 1);  // at least high colour: 16, then 32, then 24
  VexoDisplay *first = Open(320, 240, kDisplayChangeMode);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(fake.mode_attempts.size(), 2u);
  EXPECT_EQ(fake.mode_attempts[0].bits, 16u);
  EXPECT_EQ(fake.mode_attempts[1].bits, 32u);
  // The display reports the screen as it is after the change, not the 1024-wide one it began with.
  EXPECT_EQ(first->screen_width, 800u);
  EXPECT_EQ(first->screen_bits, 32u);
  // The request is spent: the next display does not change the mode again.
  VexoDisplay *second = Open(320, 240, kDisplayChangeMode);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fake.mode_attempts.size(), 2u);
  // The second display made no change of its own but is running in the changed mode, so the
  // restore has to wait until it closes as well.
  Close(first);
  EXPECT_EQ(fake.mode_restores, 0);
  Close(second);
  EXPECT_EQ(fake.mode_restores, 1);
  EXPECT_EQ(fake.screen.width, 1024u);
}

TEST_F(DisplayFake, ModeChangeWithoutRendererFallsBackToAnyDepth) {
  fake.renderer = false;
  fake.modes = {{640, 480, 24}};
  VexoDisplaySetRequestedMode(640, 480, 3);  // true colour only: 32, then 24
  VexoDisplay *d = Open(320, 240, 2 | kDisplayChangeMode);
  ASSERT_NE(d, nullptr);
  // 32 is tried and refused, then 24 is accepted.
  ASSERT_EQ(fake.mode_attempts.size(), 2u);
  EXPECT_EQ(d->screen_bits, 24u);
  Close(d);
  EXPECT_EQ(fake.mode_restores, 1);

  fake.modes = {{640, 480, 16}};
  // An exact depth is asked for that the fake does not have, so the open goes on to a last attempt
  // that leaves the depth open and lands on the 16-bit mode.
  VexoDisplaySetRequestedMode(640, 480, 32);
  // Drops the two attempts of the first half, so that the count below covers this open alone.
  fake.mode_attempts.clear();
  d = Open(320, 240, 2 | kDisplayChangeMode);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(fake.mode_attempts.size(), 2u);
  EXPECT_EQ(fake.mode_attempts[1].bits, 0u);  // the last try keeps the depth
  EXPECT_EQ(d->screen_bits, 16u);
}

TEST_F(DisplayFake, AutomaticWithoutRendererChangesTheModeForTheDib) {
  fake.renderer = false;
  fake.modes = {{640, 480, 32}};
  VexoDisplaySetRequestedMode(640, 480, 32);
  // No style is named here: the open must settle on the DIB by itself and still carry out the
  // requested mode change, which the last close undoes.
  VexoDisplay *d = Open(320, 240, kDisplayChangeMode);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->style, 2u);
  EXPECT_EQ(d->screen_width, 640u);
  Close(d);
  EXPECT_EQ(fake.mode_restores, 1);
}

TEST_F(DisplayFake, OpenRefusesSizesNoSurfaceCanHold) {
  // A width of zero and one of 16385 are refused before any style is tried; the caller gets null
  // and a text that says why.
  EXPECT_EQ(Open(0, 10, 0), nullptr);
  EXPECT_EQ(Open(16385, 10, 0), nullptr);
  EXPECT_STREQ(VexoDisplayLastError(), "Video mode not supported.");
  // Goes round the fixture's Open(), which would pass the usual window.
  EXPECT_EQ(VexoDisplayOpen(nullptr, 10, 10, 0), nullptr);  // no window
}

TEST_F(DisplayFake, NullDisplaysDoNothing) {
  EXPECT_EQ(VexoDisplayLock(nullptr), 0);
  // Unlocking null reports success, whereas locking, moving, clearing and scaling null report
  // failure.
  EXPECT_EQ(VexoDisplayUnlock(nullptr), 1);
  EXPECT_EQ(VexoDisplaySetOffset(0, nullptr, 0), 0);
  EXPECT_EQ(VexoDisplayClear(nullptr), 0);
  EXPECT_FALSE(VexoDisplaySetScale(nullptr, 1, 1));
  VexoDisplayBlitRects(nullptr, nullptr, 1);
  VexoDisplayClose(nullptr);
}

TEST_F(DisplayFake, MinimisedWindowSkipsPrimaryLocks) {
  VexoDisplay *d = Open(32, 32, 1);
  ASSERT_NE(d, nullptr);
  fake.geometry.minimised = true;
  // The window's state is read again when the offset is set. Without this call the display would
  // keep what it noted at open and not know that it is minimised.
  VexoDisplaySetOffset(0, d, 0);
  EXPECT_EQ(d->minimised, 1u);
  // Refused though the position fits, since a minimised window has nothing to draw on.
  EXPECT_EQ(VexoDisplayLock(d), 0);
}

}  // namespace
