// The display layer on SDL's dummy video driver: what each style really puts
// in the window, read back from the window surface or the renderer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdl/video/sdl_backend.h"
#include "player/display/display.h"
#include "player/stats/stats.h"

namespace {

constexpr uint32_t kDoubleBoth = kScaleWidthMultiple | kScaleHeightMultiple;

class DisplaySdl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dummy driver needs no screen but still gives windows a surface that can be read back.
    ASSERT_EQ(SDL_VideoInit("dummy"), 0) << SDL_GetError();
    window = SDL_CreateWindow("display test", 0, 0, 320, 200, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The hook before the present exists only on the SDL backend's own type, so the general
    // interface is cast down; any other backend gives null and stops the test here.
    backend = dynamic_cast<kyr::video::SdlBackend *>(&kyr::video::CurrentBackend());
    ASSERT_NE(backend, nullptr);
    // The hook holds a pointer to this fixture, so TearDown has to take it off before the fixture
    // goes away.
    backend->SetBeforePresent([this](SDL_Renderer *renderer) { ReadBack(renderer); });
  }
  // Runs even when SetUp stopped halfway, hence the null checks. The displays go first because
  // they draw into the window, then the window, and the video system last.
  void TearDown() override {
    for (VexoDisplay *d : opened) VexoDisplayClose(d);
    if (backend) backend->SetBeforePresent(nullptr);
    if (window) SDL_DestroyWindow(window);
    SDL_VideoQuit();
  }
  VexoDisplay *Open(uint32_t w, uint32_t h, uint32_t flags) {
    VexoDisplay *d = VexoDisplayOpen(window, w, h, flags);
    if (d) opened.push_back(d);
    return d;
  }
  void Close(VexoDisplay *d) {
    std::erase(opened, d);
    VexoDisplayClose(d);
  }
  // The composed frame, as the renderer has it just before the present.
  void ReadBack(SDL_Renderer *renderer) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    frame_width = w;
    // Rows are stored without padding, so the pitch passed to the read is just the width times 4.
    frame.assign(size_t(w) * size_t(h), 0);
    ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_XRGB8888, frame.data(), w * 4), 0)
        << SDL_GetError();
    // Reached only when the pixels were read, so the count also tells a test that `frame` is
    // fresh.
    ++presents;
  }
  // The top byte of XRGB8888 carries no colour and may hold anything, so it is masked off.
  uint32_t FramePixel(int x, int y) const { return frame[size_t(y) * size_t(frame_width) + x] & 0xFFFFFF; }
  uint32_t SurfacePixel(int x, int y) {
    // Fetched anew for each pixel, because SDL replaces the surface when the window is resized and
    // an old pointer would dangle.
    SDL_Surface *s = SDL_GetWindowSurface(window);
    uint32_t p;
    std::memcpy(&p, static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4, 4);
    return p & 0xFFFFFF;
  }

  SDL_Window *window = nullptr;
  kyr::video::SdlBackend *backend = nullptr;
  std::vector<VexoDisplay *> opened;
  std::vector<uint32_t> frame;
  int frame_width = 0;
  int presents = 0;
};

// Writes a grey picture of luma y (YUV layouts) or colour rgb (32-bit RGB)
// into the locked display, over the rectangle given.
void Paint(VexoDisplay *d, const VexoRect &r, uint8_t luma, uint32_t rgb) {
  ASSERT_EQ(VexoDisplayLock(d), 1);
  uint8_t *base = d->lock_pointer;
  const int32_t pitch = d->lock_pitch;
  // The low four bits are the layout code, and they decide which bytes of a pixel are luma, chroma
  // or colour.
  const uint32_t code = d->copy_flags & 15;
  for (int y = r.y; y < r.y + r.height; ++y) {
    uint8_t *row = base + y * pitch;
    for (int x = r.x; x < r.x + r.width; ++x) {
      switch (code) {
        case 3: std::memcpy(row + x * 4, &rgb, 4); break;
        // Luma comes first, then chroma; 128 is neutral, so the result is grey.
        case 13: row[x * 2] = luma; row[x * 2 + 1] = 128; break;
        case 14: row[x * 2] = 128; row[x * 2 + 1] = luma; break;
        case 15: row[x] = luma; break;
        default: FAIL() << "layout " << code;
      }
    }
  }
  if (code == 15) {  // grey chroma for the whole picture
    // The chroma planes begin after all luma rows of the buffer and have half its pitch and half
    // its rows. With a pitch of 64 and 48 rows they start at 3072 and take 32 x 24 x 2 = 1536
    // bytes. They are filled for the whole picture, whatever the rectangle.
    uint8_t *chroma = base + int64_t{pitch} * d->buffer_height;
    std::memset(chroma, 128, size_t(pitch / 2) * size_t(d->buffer_height / 2) * 2);
  }
  // For the primary and for overlays this is also the moment the picture is shown; other styles
  // need VexoDisplayBlitRects() after it.
  VexoDisplayUnlock(d);
}

TEST_F(DisplaySdl, DibAtDoubleScaleReachesTheWindowSurface) {
  VexoDisplay *d = Open(32, 16, 2 | kDoubleBoth);
  ASSERT_NE(d, nullptr) << VexoDisplayLastError();
  ASSERT_EQ(d->copy_flags & 15, 3u) << "the dummy driver's surface is XRGB8888";
  EXPECT_NE(d->copy_flags & kCopyScaled, 0u);
  ASSERT_TRUE(VexoDisplaySetScale(d, 64, 32));
  VexoDisplaySetOffset(8, d, 4);
  ASSERT_EQ(VexoDisplayLock(d), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // Column and row go into red and green without overflow, at most 31 x 8 = 248 and 15 x 16 =
      // 240, so every source pixel has its own colour and a misplaced one is noticed.
      const uint32_t p = uint32_t(x * 8) << 16 | uint32_t(y * 16) << 8 | 0x55;
      std::memcpy(d->lock_pointer + y * d->lock_pitch + x * 4, &p, 4);
    }
  VexoDisplayUnlock(d);
  VexoDisplayBlitRects(d, nullptr, 1);
  // Each source pixel must cover a block of 2 x 2. Destination (5, 3) shows source (2, 1), which
  // is 0x101055.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(SurfacePixel(8 + x, 4 + y), uint32_t(x / 2 * 8) << 16 | uint32_t(y / 2 * 16) << 8 | 0x55)
          << x << "," << y;
  EXPECT_EQ(SurfacePixel(7, 4), 0u);  // nothing outside the destination
  EXPECT_EQ(SurfacePixel(8 + 64, 4), 0u);
}

TEST_F(DisplaySdl, PrimaryWritesStraightIntoTheWindowSurface) {
  VexoDisplay *d = Open(20, 10, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->style, 1u);
  VexoDisplaySetOffset(30, d, 40);
  // No put-up follows: the lock points into the window's surface, and what was written is there
  // after the unlock.
  Paint(d, VexoRect{0, 0, 20, 10}, 0, 0x123456);
  EXPECT_EQ(SurfacePixel(30, 40), 0x123456u);
  // The last pixel of the picture, 30 + 19 across and 40 + 9 down; the next column must still be
  // black.
  EXPECT_EQ(SurfacePixel(49, 49), 0x123456u);
  EXPECT_EQ(SurfacePixel(50, 49), 0u);
  VexoDisplaySetOffset(310, d, 0);  // would reach past the 320-pixel surface
  EXPECT_EQ(VexoDisplayLock(d), 0);
  // Back inside the surface the lock works again, so a refusal does not spoil the display.
  VexoDisplaySetOffset(0, d, 0);
  ASSERT_EQ(VexoDisplayLock(d), 1);
  VexoDisplayUnlock(d);
  SDL_SetWindowSize(window, 16, 16);  // the surface is replaced by a smaller one
  // 20 x 10 no longer fits a surface of 16 x 16, and the lock has to notice that without being
  // told of the resize.
  EXPECT_EQ(VexoDisplayLock(d), 0);
  SDL_SetWindowSize(window, 320, 200);
  EXPECT_EQ(VexoDisplayLock(d), 1);
  VexoDisplayUnlock(d);
}

TEST_F(DisplaySdl, RendererStylesUploadOnlyTheChangedBlock) {
  struct Case {
    uint32_t style;
    bool exact;  // RGB comes back exactly; YUV through the renderer's conversion
  };
  for (const Case c : {Case{9, true}, Case{7, false}, Case{8, false}, Case{6, false}}) {
    SCOPED_TRACE(c.style);
    VexoDisplay *d = Open(64, 48, c.style);
    ASSERT_NE(d, nullptr) << VexoDisplayLastError();
    VexoDisplaySetOffset(10, d, 20);
    const VexoRect whole{0, 0, 64, 48};
    // The first frame goes up whole, so that the window has a known picture for the partial update
    // to leave in place.
    Paint(d, whole, 64, 0x204060);  // frame A
    VexoDisplayBlitRects(d, nullptr, 1);
    // Frame B lands in the whole buffer, but only one block is reported changed.
    Paint(d, whole, 200, 0xE0C0A0);
    const VexoRect block{16, 16, 16, 16};
    // Reset here so that the check below counts the partial put-up alone, which must present
    // exactly once.
    presents = 0;
    VexoDisplayBlitRects(d, &block, 1);
    ASSERT_EQ(presents, 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool in_block = x >= 16 && x < 32 && y >= 16 && y < 32;
        const uint32_t p = FramePixel(10 + x, 20 + y);
        if (c.exact) {
          ASSERT_EQ(p, in_block ? 0xE0C0A0u : 0x204060u) << x << "," << y;
        } else {
          const int green = int(p >> 8 & 0xFF);
          // Grey has nearly equal channels, so green stands for all three. The limits leave room
          // for either YUV range: luma 64 becomes about 56 or 64, and luma 200 about 214 or 200.
          ASSERT_TRUE(in_block ? green > 190 : green < 70) << x << "," << y << " " << std::hex << p;
        }
      }
    EXPECT_EQ(FramePixel(9, 20), 0u);  // black around the video
    Close(d);
  }
}

TEST_F(DisplaySdl, OverlayShowsTheWholeTextureAtUnlock) {
  VexoDisplay *d = Open(32, 32, 4);
  ASSERT_NE(d, nullptr);
  presents = 0;
  // The unlock inside Paint() is what sends and shows the overlay, hence one present without a
  // put-up.
  Paint(d, VexoRect{0, 0, 32, 32}, 180, 0);
  EXPECT_EQ(presents, 1);
  const VexoRect ignored{0, 0, 16, 16};
  VexoDisplayBlitRects(d, &ignored, 1);  // nothing more to do for an overlay
  EXPECT_EQ(presents, 1);
  // The bottom right pixel of the picture, which shows that the whole texture arrived and not just
  // its first block.
  EXPECT_GT(int(FramePixel(31, 31) >> 8 & 0xFF), 150);
}

TEST_F(DisplaySdl, MovieThenLogoOnOneWindowBothWork) {
  struct Case {
    uint32_t movie_style, logo_style;
  };
  // The pairs cover both displays on the renderer, both on the window surface, and a change from
  // one to the other in each direction.
  for (const Case c : {Case{9, 9}, Case{2, 9}, Case{9, 2}, Case{2, 2}, Case{1, 10}}) {
    SCOPED_TRACE(c.movie_style * 100 + c.logo_style);
    VexoDisplay *movie = Open(40, 30, c.movie_style);
    ASSERT_NE(movie, nullptr) << VexoDisplayLastError();
    Paint(movie, VexoRect{0, 0, 40, 30}, 0, 0x112233);
    VexoDisplayBlitRects(movie, nullptr, 1);
    // Tells where to look: with a renderer on the window the composed frame counts, without one
    // the window surface does.
    const bool movie_on_renderer = backend->RendererOf(window) != nullptr;
    EXPECT_EQ(movie_on_renderer ? FramePixel(5, 5) : SurfacePixel(5, 5), 0x112233u);

    VexoDisplay *logo = Open(20, 10, c.logo_style);  // before the movie's display closes
    ASSERT_NE(logo, nullptr) << VexoDisplayLastError();
    // The movie closes while the logo is already open; that must not take away the renderer or
    // surface the logo now draws with.
    Close(movie);
    VexoDisplaySetOffset(100, logo, 50);
    Paint(logo, VexoRect{0, 0, 20, 10}, 0, 0x445566);
    VexoDisplayBlitRects(logo, nullptr, 1);
    const bool logo_on_renderer = backend->RendererOf(window) != nullptr;
    // Styles 1 and 2 use the window surface, those from 3 up a renderer.
    EXPECT_EQ(logo_on_renderer, c.logo_style >= 3);
    EXPECT_EQ(logo_on_renderer ? FramePixel(110, 55) : SurfacePixel(110, 55), 0x445566u);
    Close(logo);
    EXPECT_EQ(backend->RendererOf(window), nullptr);  // the last display took the renderer along
  }
}

TEST_F(DisplaySdl, StatisticsStripOnTheSurfaceAndOnTheRenderer) {
  for (uint32_t style : {2u, 9u}) {
    SCOPED_TRACE(style);
    VexoDisplay *d = Open(32, 32, style);
    ASSERT_NE(d, nullptr);
    // The strip takes the top 16 rows across the full width, and the video is moved down by 16 so
    // that the two do not overlap.
    PlayerWindowState state{window, true, 0, 0, {0, 0, 320, 16}};
    VexoDisplaySetOffset(0, d, 16);
    Paint(d, VexoRect{0, 0, 32, 32}, 0, 0x0000FF);
    VexoDisplayBlitRects(d, nullptr, 1);
    const VexoRecentStats stats{42, 25, 1, 25, 1000, 100, 50, 10, 10, 10, 200, 100, 50, 123456};
    // On the renderer, drawing the strip has to present again, with the video in the frame; the
    // hook then captures that newer frame for the checks below.
    PlayerDrawStatsLine(state, stats);
    int yellow = 0, black = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint32_t p = style == 2 ? SurfacePixel(x, y) : FramePixel(x, y);
        yellow += p == 0xFFFF00;
        black += p == 0;
      }
    EXPECT_GT(yellow, 500);
    // Every one of the 5120 pixels is plain yellow or plain black, so the text has no blended
    // edges and no video shows through. The lower limit of 500 above proves that text was really
    // drawn.
    EXPECT_EQ(yellow + black, 320 * 16);
    // The video under the strip is still there.
    EXPECT_EQ(style == 2 ? SurfacePixel(3, 20) : FramePixel(3, 20), 0x0000FFu);
    Close(d);
  }
}

}  // namespace
