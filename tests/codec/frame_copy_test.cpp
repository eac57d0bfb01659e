/*
 * Plays generated movies through the public calls and checks what VexoBlitRect writes and answers.
 * The fixture builds a movie in memory and opens it with sound going to a sink; the tests then
 * decode a frame, copy it and step on. Where timing matters a fake timer drives the clock, so a
 * frame is late only when the test moves the time. A frame is decoded before it is copied, and a
 * handle closed before the next Open.
 */
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "support/sink_output.h"
#include "vexo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kStereo22k = 22050 | 0x80000000u | 0x20000000u | 0x40000000u;
constexpr uint32_t kCode32 = 3;


class FrameCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    VexoSetSoundOutput(kyrtest::SinkProvider, 0);
  }
  // The movie is closed while the sink is still registered, and only then is the provider reset.
  // v_ is null when a test has closed its movie itself.
  void TearDown() override {
    if (v_) VexoClose(v_);
    kyr::ResetSoundProvider();
  }
  void Open(uint32_t frames, bool sound, uint32_t flags = 0, uint32_t w = 32, uint32_t h = 16) {
    kyrtest::FixtureOptions o;
    o.frames = frames;
    o.width = w;
    o.height = h;
    if (sound) o.tracks = {{kStereo22k, 0}};
    movie_ = kyrtest::MakeFixtureMovie(o).bytes;
    v_ = VexoOpenMemory(movie_.data(), movie_.size(), flags);
    ASSERT_NE(v_, nullptr);
  }
  int32_t Copy(std::vector<uint8_t> &buffer, uint32_t flags = kCode32) {
    return VexoBlitRect(v_, buffer.data(), int32_t(v_->width * 4), int32_t(v_->height), 0, 0, 0, 0,
                        int32_t(v_->width), int32_t(v_->height), flags);
  }
  // Holds the bytes that v_ was opened on, so it must not be refilled while v_ is open.
  std::vector<uint8_t> movie_;
  Vexo *v_ = nullptr;
};

TEST_F(FrameCopyTest, LateRuleSkipsThreeThenCopies) {
  struct Case {
    const char *name;
    bool sound;
    uint32_t open_flags;
    std::vector<int32_t> answers;
    std::vector<bool> copied;
  };
  // The answer tells that the frame was late, not that the copy was skipped: with
  // VEXO_OPEN_NEVER_SKIP it is 1 though pixels arrive. With sound three late copies in a row are
  // dropped, the fourth is made and the count starts again.
  const Case cases[] = {
      {"with sound", true, 0, {1, 1, 1, 1, 1}, {false, false, false, true, false}},
      {"never skip", true, VEXO_OPEN_NEVER_SKIP, {1, 1, 1, 1, 1}, {true, true, true, true, true}},
      {"no sound: never late", false, 0, {0, 0, 0, 0, 0}, {true, true, true, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kyrtest::FakeTimer clock;
    Open(12, c.sound, c.open_flags);
    std::vector<uint8_t> buffer(v_->width * v_->height * 4);
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    EXPECT_EQ(Copy(buffer), 0);  // on time
    for (size_t k = 0; k < c.answers.size(); ++k) {
      VexoAdvanceFrame(v_);
      ASSERT_EQ(VexoDecodeFrame(v_), 0);
      clock.Advance(200);  // each frame far more than two frame times late
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      EXPECT_EQ(Copy(buffer), c.answers[k]) << k;
      // Relies on the movie's first pixel not having 0xEE as its first byte.
      EXPECT_EQ(buffer[0] != 0xEE, c.copied[k]) << k;
      // A skipped copy leaves no rectangles; a copy made gives some.
      EXPECT_EQ(VexoChangedRects(v_, 0) > 0, c.copied[k]) << k;
    }
    VexoClose(v_);
    v_ = nullptr;
  }
}

TEST_F(FrameCopyTest, ClipsToTheDestination) {
  Open(2, false);
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  struct Case {
    const char *name;
    int32_t pitch_pixels, rows, dst_x, dst_y;
    uint32_t flags;
    bool bottom_up;
  } cases[] = {
      {"fits", 32, 16, 0, 0, kCode32, false},
      {"narrow buffer", 20, 16, 0, 0, kCode32, false},
      {"short buffer", 32, 9, 0, 0, kCode32, false},
      {"offset", 32, 16, 10, 5, kCode32, false},
      {"bottom-up", 32, 16, 4, 3, kCode32, true},
      {"width doubled", 40, 16, 0, 0, kCode32 | (3u << 28), false},
      {"height doubled bottom-up", 32, 20, 0, 0, kCode32 | (1u << 28), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t bytes = size_t(c.pitch_pixels) * 4 * c.rows;
    std::vector<uint8_t> buffer(bytes + 64, 0xCD);  // canaries behind
    uint8_t *base = buffer.data();
    // The call below asks for twice the frame's width and height, so it reaches past the frame as
    // well as past the smaller buffers.
    const int32_t pitch = c.pitch_pixels * 4;
    // A bottom-up buffer's first byte is its last row's: the same pointer.
    VexoBlitRect(v_, base, c.bottom_up ? -pitch : pitch, c.rows, c.dst_x, c.dst_y, 0, 0, int32_t(v_->width) * 2,
                 int32_t(v_->height) * 2, c.flags);
    for (size_t i = bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << "past the buffer at " << i;
    // Something was written inside, at the destination position.
    const int32_t row = c.bottom_up ? c.rows - 1 - c.dst_y : c.dst_y;
    // Bottom-up rows count from the end: with 16 rows and dst_y 3 the first row lands in buffer
    // row 12.
    EXPECT_NE(buffer[size_t(row) * pitch + size_t(c.dst_x) * 4 + 3], 0xCD);
  }
  // An empty or null target is also answered with 0, so 0 alone does not prove that pixels were
  // written.
  std::vector<uint8_t> small(16);
  EXPECT_EQ(VexoBlitRect(v_, small.data(), 16, 1, 0, 0, 0, 0, 0, 16, kCode32), 0);  // width 0
  EXPECT_EQ(VexoBlitRect(v_, nullptr, 16, 1, 0, 0, 0, 0, 4, 1, kCode32), 0);
}

TEST_F(FrameCopyTest, PlayingAMovieThroughTheClockCopiesEveryFrameOnce) {
  kyrtest::FakeTimer clock;
  Open(90, true, 0, 64, 48);
  const int32_t pitch = int32_t(v_->width) * 4;
  // Not cleared between frames: a change missed in one frame stays stale unless a later frame
  // covers it, and the comparison at the end finds it.
  std::vector<uint8_t> screen(size_t(pitch) * v_->height, 0);
  std::vector<uint8_t> whole(screen.size());
  int copies = 0;
  // Time moves only through Advance, so the wait loop has to step the clock itself or it would not
  // end.
  for (int f = 0; f < 90; ++f) {
    while (VexoShouldWait(v_)) clock.Advance(1);
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    // Into the screen buffer only where the frame changed...
    ASSERT_EQ(VexoBlitRect(v_, screen.data(), pitch, int32_t(v_->height), 0, 0, 0, 0, int32_t(v_->width),
                           int32_t(v_->height), kCode32),
              0);
    ++copies;
    EXPECT_GE(VexoChangedRects(v_, 0), 1);
    VexoAdvanceFrame(v_);
    clock.Advance(5);
  }
  EXPECT_EQ(copies, 90);
  VexoSummary s;
  VexoFillSummary(v_, &s);
  EXPECT_EQ(s.frames_decoded, 90u);
  EXPECT_EQ(s.skipped_copies, 0u);
  // ...and the screen holds exactly what a whole-frame copy of the last frame gives.
  VexoBlitRect(v_, whole.data(), pitch, int32_t(v_->height), 0, 0, 0, 0, int32_t(v_->width),
               int32_t(v_->height), kCode32 | 0x80000000u);
  EXPECT_EQ(screen, whole);
}

}  // namespace
