// The media layer's calls on fixture movies with key frames 1, 5 and 9:
// key-frame search, going to any frame, whole-frame copies, track choice and
// per-track sound extraction.
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "support/movie_fixture.h"
#include "support/sink_output.h"
#include "vexo.h"
#include "vexoaudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMono8 = 11025 | VEXO_AUDIO_FORMAT_FFT;
constexpr uint32_t kStereo16 = 22050 | VEXO_AUDIO_FORMAT_DCT | VEXO_AUDIO_FORMAT_STEREO | VEXO_AUDIO_FORMAT_16BIT;
// Neither coder bit is set, so VexoTrackOpen answers null for a track of this format.
constexpr uint32_t kNoCoder = 22050 | VEXO_AUDIO_FORMAT_16BIT;
constexpr uint32_t kFrames = 12;

class MediaCallsTest : public ::testing::Test {
 protected:
  // The provider is set for the process, not for one movie; resetting it before and after each
  // test keeps one test's provider from reaching the next.
  void SetUp() override { kyr::ResetSoundProvider(); }
  void TearDown() override {
    // This runs after a failed ASSERT too. Close leaves v_ null, so a movie the test has closed
    // itself isn't closed twice.
    Close();
    kyr::ResetSoundProvider();
  }
  // A key interval of 4 over 12 frames puts key frames at 1, 5 and 9, which the expected values
  // below count on. Open overwrites v_ without closing it, so a test that opens again calls Close
  // first.
  void Open(std::vector<kyrtest::FixtureTrack> tracks = {{kMono8, 3}, {kStereo16, 4}}, uint32_t flags = 0) {
    options_.frames = kFrames;
    options_.key_interval = 4;
    options_.tracks = tracks;
    movie_ = kyrtest::MakeFixtureMovie(options_);
    v_ = VexoOpenMemory(movie_.bytes.data(), movie_.bytes.size(), flags);
    ASSERT_NE(v_, nullptr);
  }
  void Close() {
    if (v_) VexoClose(v_);
    v_ = nullptr;
  }
  // The decoded luma plane equals the fixture's frame.
  bool ShowsFrame(int32_t frame) const {
    // Frames count from 1, the fixture's planes from 0: frame 9 is luma[8]. A single memcmp needs
    // the decoder's rows to be as wide as the fixture's.
    const std::vector<uint8_t> &want = movie_.luma[size_t(frame - 1)];
    return std::memcmp(v_->plane_sets[v_->current_plane_set], want.data(), want.size()) == 0;
  }
  kyrtest::FixtureOptions options_;
  kyrtest::FixtureMovie movie_;
  Vexo *v_ = nullptr;
};

TEST_F(MediaCallsTest, FindKeyFrameTable) {
  Open();
  struct Case {
    int32_t frame;
    uint32_t mode;
    int32_t want;
  };
  // The low bits choose the search: 0 looks back (6 gives 5), 1 looks ahead (6 gives 9), 2 takes
  // the nearest and 3 accepts just the frame itself. A tie in mode 2 goes to the earlier key
  // frame: 3 is two away from both 1 and 5 and gives 1. Adding 0x80 leaves the frame itself out,
  // so 5 gives 1. No match, or a frame outside 1 to 12, gives 0.
  const Case cases[] = {
      {5, 0, 5},     {5, 0x80, 1},  {6, 0, 5},     {2, 0, 1},     {1, 0, 1},     {1, 0x80, 0},
      {6, 1, 9},     {9, 1, 9},     {9, 0x81, 0},  {10, 1, 0},    {12, 0x81, 0}, {4, 2, 5},
      {3, 2, 1},     {7, 2, 5},     {8, 2, 9},     {5, 0x82, 1},  {12, 2, 9},    {6, 3, 0},
      {5, 3, 5},     {5, 0x83, 0},  {0, 0, 0},     {13, 1, 0},    {-4, 2, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(VexoFindKeyFrame(v_, c.frame, c.mode), c.want) << c.frame << " mode " << c.mode;
  EXPECT_EQ(VexoFindKeyFrame(nullptr, 5, 0), 0);
}

TEST_F(MediaCallsTest, FrameOneIsAKeyFrameWithoutItsBit) {
  Open();
  // Bit 0 of an index entry marks a key frame. With it cleared on entry 0, the search must still
  // count frame 1 as one, or frames 2 to 4 would have no key frame to start from.
  const_cast<uint32_t *>(v_->frame_index)[0] &= ~1u;
  for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(VexoFindKeyFrame(v_, 1, mode), 1) << mode;
  EXPECT_EQ(VexoFindKeyFrame(v_, 3, 0), 1);
  EXPECT_EQ(VexoFindKeyFrame(v_, 2, 2), 1);
}

TEST_F(MediaCallsTest, GotoFrameThenDecodeEqualsAStraightDecode) {
  struct Case {
    const char *name;
    int32_t from;  // decoded current frame before the call
    int32_t target;
    int32_t lands;
  };
  const Case cases[] = {
      {"frame 0 is frame 1", 3, 0, 1},
      {"past the end is the last frame", 2, 99, 12},
      {"a key frame", 1, 9, 9},
      {"inside an interval from before its key frame", 2, 7, 7},
      {"inside an interval from after its key frame", 6, 8, 8},
      {"backwards inside an interval", 8, 6, 6},
      {"the current frame", 4, 4, 4},
      {"forwards across key frames", 3, 11, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // Frames before the starting one are decoded and advanced past; the starting frame is then
    // decoded without an advance, so it is both current and decoded when the jump comes.
    for (int32_t f = 1; f < c.from; ++f) {
      ASSERT_EQ(VexoDecodeFrame(v_), 0);
      VexoAdvanceFrame(v_);
    }
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    ASSERT_TRUE(ShowsFrame(c.from));
    VexoGotoFrame(v_, c.target, 0);
    EXPECT_EQ(v_->current_frame, c.lands);
    EXPECT_EQ(v_->reader.decoding, 0);
    // A jump to another frame must stop the frame clock, as its due times were counted from the
    // old position. Going to the current frame may leave it running.
    EXPECT_FALSE(v_->playback->clock_running && c.lands != c.from);
    ASSERT_EQ(VexoDecodeFrame(v_), 0);
    EXPECT_TRUE(ShowsFrame(c.lands));
    Close();
  }
}

TEST_F(MediaCallsTest, GotoWithLoadOnlyMovesWithoutDecoding) {
  Open();
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  // Load-only moves current_frame to 9 while decoded_frame stays at 1. The target is a key frame
  // so that the later decode needs none of the frames 2 to 8.
  VexoGotoFrame(v_, 9, VEXO_GOTO_LOAD_ONLY);
  EXPECT_EQ(v_->current_frame, 9);
  EXPECT_EQ(v_->playback->decoded_frame, 1);
  EXPECT_EQ(v_->reader.decoding, 0);
  ASSERT_EQ(VexoDecodeFrame(v_), 0);  // 9 is a key frame: decodes on its own
  EXPECT_TRUE(ShowsFrame(9));
}

TEST_F(MediaCallsTest, GotoKeepsTheChangesOfTheFramesPassedOver) {
  Open();
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  // Frame 4 lies in the same key interval as frame 1, so there is no later key frame to start
  // from.
  VexoGotoFrame(v_, 4, 0);
  EXPECT_TRUE(v_->playback->skipped);  // frames 2 and 3 were decoded on the way
}

TEST_F(MediaCallsTest, BlitCopiesTheWholeFrameInto32BitCodesOnly) {
  Open();
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  const int32_t w = int32_t(v_->width), h = int32_t(v_->height);
  std::vector<uint8_t> straight(size_t(w * h * 4), 0);
  // The reference picture has rows of w * 4 bytes with no padding, so pixel (x, y) starts at (y *
  // w + x) * 4.
  VexoBlitRect(v_, straight.data(), w * 4, h, 0, 0, 0, 0, w, h, 3u | 0x80000000u);
  // A destination with a guard pixel all round.
  const int32_t pitch = (w + 2) * 4;
  // Both codes are held to the bytes that code 3 gave the reference, so they must lay out a pixel
  // alike.
  for (uint32_t code : {3u, 5u}) {
    std::vector<uint8_t> dst(size_t(pitch * (h + 2)), 0xEE);
    EXPECT_EQ(VexoBlit(v_, dst.data(), pitch, h + 2, 1, 1, code), 0);
    for (int32_t y = 0; y < h + 2; ++y) {
      for (int32_t x = 0; x < w + 2; ++x) {
        const uint8_t *got = &dst[size_t(y * pitch + x * 4)];
        // The picture is placed at (1, 1), so a wrong pitch, origin or size would overwrite the
        // guard or shift the pixels inside it.
        if (y == 0 || x == 0 || y == h + 1 || x == w + 1) {
          ASSERT_EQ(got[0], 0xEE) << code << " guard at " << x << "," << y;
        } else {
          ASSERT_EQ(std::memcmp(got, &straight[size_t(((y - 1) * w + x - 1) * 4)], 4), 0) << code;
        }
      }
    }
  }
  // For these codes the call also answers 0 but writes nothing, so its result doesn't tell whether
  // a picture was copied.
  for (uint32_t code : {0u, 1u, 2u, 4u, 6u, 8u, 12u, 15u}) {
    std::vector<uint8_t> dst(size_t(pitch * (h + 2)), 0xEE);
    EXPECT_EQ(VexoBlit(v_, dst.data(), pitch, h + 2, 1, 1, code), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xEE)) << code;
  }
}

TEST_F(MediaCallsTest, SelectTracksKeepsEightAndAnEmptyListOpensNone) {
  VexoSetSoundOutput(kyrtest::SinkProvider, 0);
  // Seven 9s and the 4 fill the eight places. No track has id 9, so id 4 alone finds one.
  const uint32_t ids[12] = {9, 9, 9, 9, 9, 9, 9, 4, 3, 3, 3, 3};
  EXPECT_EQ(VexoSelectTracks(12, ids), 8u);
  Open({{kMono8, 3}, {kStereo16, 4}}, VEXO_OPEN_TRACK_LIST);
  ASSERT_EQ(v_->playback->opened_count, 1u);
  EXPECT_EQ(v_->opened_tracks[0], 1u);  // id 4; id 3 was the ninth
  Close();
  EXPECT_EQ(VexoSelectTracks(0, ids), 0u);
  Open({{kMono8, 3}, {kStereo16, 4}}, VEXO_OPEN_TRACK_LIST);
  EXPECT_EQ(v_->playback->opened_count, 0u);
  Close();
  // Without the flag the open takes track id 0 as always.
  Open({{kMono8, 0}}, 0);
  EXPECT_EQ(v_->playback->opened_count, 1u);
}

TEST_F(MediaCallsTest, TrackReadsGiveTheFixturesSound) {
  Open({{kMono8, 3}, {kStereo16, 4}, {kNoCoder, 5}});
  EXPECT_EQ(VexoTrackFormat(v_, 1), kStereo16);
  EXPECT_EQ(VexoTrackId(v_, 2), 5u);
  EXPECT_EQ(VexoTrackFormat(v_, 3), 0u);
  EXPECT_EQ(VexoTrackId(v_, 3), 0u);
  EXPECT_EQ(VexoTrackOpen(v_, 3), nullptr);
  EXPECT_EQ(VexoTrackOpen(v_, 2), nullptr);  // no coder: no sound to decode
  VexoTrack *mono = VexoTrackOpen(v_, 0), *stereo = VexoTrackOpen(v_, 1);
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(stereo, nullptr);
  EXPECT_EQ(mono->rate, 11025u);
  EXPECT_EQ(mono->bits, 8u);
  EXPECT_EQ(mono->channels, 1u);
  EXPECT_EQ(stereo->bits, 16u);
  EXPECT_EQ(stereo->channels, 2u);
  // The size is rounded up to a multiple of 4, then halved because 8-bit output keeps one byte of
  // each 16-bit sample: 1001 would become 1004, then 502.
  EXPECT_EQ(mono->buffer_bytes, ((v_->track_sizes[0] + 3) & ~3u) / 2);
  std::vector<uint8_t> got8, got16;
  for (uint32_t f = 1; f <= kFrames; ++f) {
    std::vector<uint8_t> a(mono->buffer_bytes), b(stereo->buffer_bytes);
    // A read takes the sound of the current frame, so both tracks are read before the movie
    // advances.
    const uint32_t n8 = VexoTrackRead(mono, a.data()), n16 = VexoTrackRead(stereo, b.data());
    EXPECT_EQ(n8 * 2, movie_.decoded_sizes[0][f - 1]);  // half the packet's D
    got8.insert(got8.end(), a.begin(), a.begin() + n8);
    got16.insert(got16.end(), b.begin(), b.begin() + n16);
    if (f < kFrames) VexoAdvanceFrame(v_);
  }
  EXPECT_EQ(got16, kyrtest::FixturePCM(movie_, options_, 1));
  const std::vector<uint8_t> pcm8 = kyrtest::FixturePCM(movie_, options_, 0);
  std::vector<uint8_t> want8;
  // The odd bytes are the high halves of little-endian 16-bit samples. Adding 128 turns signed
  // into unsigned: 0 becomes 128 and 0xFF, which is -1, becomes 127.
  for (size_t k = 1; k < pcm8.size(); k += 2) want8.push_back(uint8_t(pcm8[k] + 128));
  EXPECT_EQ(got8, want8);
  VexoTrackClose(mono);
  VexoTrackClose(stereo);
}

TEST_F(MediaCallsTest, ADamagedDecodedSizeIsCappedToWholeSamples) {
  Open({{kStereo16, 4}});
  VexoTrack *t = VexoTrackOpen(v_, 0);
  ASSERT_NE(t, nullptr);
  // The packet's decoded-size word follows its length word.
  uint8_t *record = const_cast<uint8_t *>(v_->frame_data);
  // This value is both far larger than the buffer and no multiple of 4, so the cap and the
  // rounding to whole samples are tested together.
  const uint32_t huge = 0xFFFFFFF3u;
  std::memcpy(record + 4, &huge, 4);
  std::vector<uint8_t> out(t->buffer_bytes + 64, 0xEE);
  const uint32_t n = VexoTrackRead(t, out.data());
  EXPECT_LE(n, t->buffer_bytes);
  // A sample of this track takes 4 bytes: two channels of 16 bits.
  EXPECT_EQ(n % 4, 0u);
  for (size_t k = t->buffer_bytes; k < out.size(); ++k) ASSERT_EQ(out[k], 0xEE);
  VexoTrackClose(t);
}

TEST_F(MediaCallsTest, VideoOffDecodesNoPlanes) {
  Open();
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  const uint32_t set = v_->current_plane_set;
  EXPECT_EQ(VexoVideoEnable(v_, 0), 0);
  VexoAdvanceFrame(v_);
  ASSERT_EQ(VexoDecodeFrame(v_), 0);
  // With video off the decode still answers 0; the unchanged plane set is how the test sees that
  // no picture was decoded.
  EXPECT_EQ(v_->current_plane_set, set);
  EXPECT_EQ(VexoVideoEnable(v_, 1), 1);
}

// No movie is opened here. The last two calls return nothing, so coming back from them is the
// whole check.
TEST(MediaCallsNull, NullRecordsAnswerZero) {
  EXPECT_EQ(VexoBlit(nullptr, nullptr, 0, 0, 0, 0, 3), 0);
  EXPECT_EQ(VexoTrackFormat(nullptr, 0), 0u);
  EXPECT_EQ(VexoTrackRead(nullptr, nullptr), 0u);
  EXPECT_EQ(VexoTrackOpen(nullptr, 0), nullptr);
  EXPECT_EQ(VexoVideoEnable(nullptr, 1), 0);
  VexoGotoFrame(nullptr, 3, 0);
  VexoTrackClose(nullptr);
}

}  // namespace
