// The encoder's file: layout, key schedule, buffering, sound budgets,
// refusals, cancel, the 4 GB stop and the replace of the target.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>

#include "codec/container/vexo_container.h"
#include "encoder/make/make_encoder.h"
#include "include/vexo.h"
#include "include/vexoaudio.h"
#include "encoder/make/make_internal.h"
#include "include/kyrstring.h"
#include "include/vexomake.h"
#include "tests/encoder/make_clip.h"
#include "tests/encoder/make_files.h"
#include "support/fake_timer.h"

using namespace maketest;

namespace {

// The level packs two settings: values below 100 set 0x10000000 in the format word and values from
// 100 up set 0x80000000, while the remainder modulo 100 is the quality. Level 101 is therefore the
// second kind at quality 1.
struct TrackPlan {
  uint32_t id, rate, bits, channels, level;
};

// The decimal digits of options are separate switches: the last two are the scaling mode, the
// hundreds digit means grey and the thousands digit alpha, so 1100 is a grey movie with alpha in
// mode 0. A key_interval of 0 leaves just the requested key frames, by default frame 0.
struct Config {
  const char *name;
  uint32_t width, height, frames, key_interval, options;
  std::vector<TrackPlan> tracks;
  std::vector<uint32_t> key_requests = {0};
  uint32_t buffer = 8;
  uint32_t numerator = 30, denominator = 1;
};

// What one encode left behind. The bytes stay empty when the target is not a regular file, and
// closed holds whatever VexoMakeClose returned, so the tests can compare the two.
struct Result {
  uint64_t closed = 0;
  std::vector<std::vector<std::vector<uint8_t>>> reconstruction;  // per frame, per plane
  std::vector<uint8_t> bytes;
  StatusLog log;
  std::vector<SoundSource> sources;
};

// Runs a whole encode of generated pictures and tones, and records the reconstruction, the status
// messages and the finished file. The observer and g_status are shared by the process, so two
// calls must not overlap.
Result Encode(const Config &c, const std::string &target, int32_t cancel_at = -1) {
  Result r;
  const kyr::PlaneGeometry g = kyr::MakePlaneGeometry(c.width, c.height);
  // The observer gets bare plane pointers without sizes, so the byte counts are worked out
  // beforehand in its plane order: luma, Cr, Cb, alpha. Alpha has the size of luma.
  struct Capture {
    Result *r;
    size_t bytes[4];
  } capture{&r, {size_t(g.luma_width) * g.luma_height, size_t(g.chroma_width) * g.chroma_height,
                 size_t(g.chroma_width) * g.chroma_height, size_t(g.luma_width) * g.luma_height}};
  kyr::SetMakeFrameObserver(
      [](void *user, uint32_t frame, const uint8_t *const planes[4]) {
        auto *cap = static_cast<Capture *>(user);
        // Frame numbers have to arrive in ascending order, because resizing to frame + 1 would cut
        // off any later frame already stored.
        cap->r->reconstruction.resize(frame + 1);
        cap->r->reconstruction[frame].resize(4);
        // A null pointer marks a plane the movie lacks; its vector stays empty. The others are
        // copied, as the comparison happens long after the encoder has closed.
        for (int p = 0; p < 4; ++p)
          if (planes[p]) cap->r->reconstruction[frame][p].assign(planes[p], planes[p] + cap->bytes[p]);
      },
      &capture);
  r.log.cancel_at_frame = cancel_at;
  g_status = &r.log;
  // Sized once, before the addresses of its elements go into the track descriptors; growing it
  // later would move the sources away from under the callbacks.
  r.sources.resize(c.tracks.size());
  std::vector<VexoMakeTrack> tracks;
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    const TrackPlan &t = c.tracks[i];
    tracks.push_back({t.id, t.rate, t.bits, t.channels, t.level, reinterpret_cast<uintptr_t>(&r.sources[i]),
                      SawCallback});
  }
  VexoMakeHandle *h = VexoMake(target.c_str(), int32_t(c.width * 4), c.width, c.height, c.frames, c.key_interval,
                               c.options, c.numerator, c.denominator, uint32_t(tracks.size()), tracks.data(),
                               c.buffer, RecordStatus);
  EXPECT_NE(h, nullptr) << c.name;
  if (!h) return r;
  // The loop offers the planned number of frames even if the encoder has been cancelled or has hit
  // its size limit, so those tests also cover calls made after the stop.
  for (uint32_t n = 0; n < c.frames; ++n) {
    const auto px = Picture(c.width, c.height, n);
    const bool key = std::find(c.key_requests.begin(), c.key_requests.end(), n) != c.key_requests.end();
    VexoMakePutVideo(h, 3000, 1u << 30, key, px.data());
  }
  // The observer and the log stay attached through the close, so that messages raised while
  // closing are still recorded. They are detached afterwards because both point into this
  // function's locals.
  r.closed = VexoMakeClose(h, 0);
  kyr::SetMakeFrameObserver(nullptr, nullptr);
  g_status = nullptr;
  // One test puts a folder in the target's place; this check keeps ReadAll away from it.
  if (std::filesystem::is_regular_file(target)) r.bytes = ReadAll(target);
  return r;
}

// A separate model of the key frame rule, where a requested key restarts the interval. With 9
// frames, interval 3 and requests {0, 4}, the keys are 0, 3, 4 and 7: frame 3 ends the first
// interval, the request at 4 restarts it, and 7 ends the next.
std::vector<bool> ExpectedKeys(uint32_t frames, uint32_t interval, const std::vector<uint32_t> &requests) {
  std::vector<bool> keys(frames);
  int64_t countdown = interval;
  for (uint32_t n = 0; n < frames; ++n) {
    bool key = std::find(requests.begin(), requests.end(), n) != requests.end();
    // With interval 0 the countdown is not touched, so no key is added on its own; with interval 1
    // it reaches 0 on each frame.
    if (interval && --countdown <= 0) key = true;
    if (key) countdown = interval;
    keys[n] = key;
  }
  return keys;
}

// Sizes that are no multiple of the block size, the grey and alpha combinations, both sound level
// ranges and mono and stereo at 8 and 16 bits. The last entry spells out its key request just to
// reach the buffer and rate fields behind it; 60000/2002 must be stored as 30000/1001.
const Config kConfigs[] = {
    {"odd33x17", 33, 17, 7, 0, 0, {}},
    {"large650x490_mode2", 650, 490, 3, 1, 2, {{7, 22050, 16, 1, 40}}},
    {"grey", 40, 24, 6, 3, 100, {{1, 11025, 8, 1, 20}}},
    {"alpha", 24, 24, 6, 3, 1000, {{1, 44100, 16, 2, 150}}},
    {"grey_alpha_three_tracks", 17, 33, 9, 3, 1100,
     {{1, 8000, 16, 1, 10}, {2, 44100, 16, 2, 199}, {3, 32000, 8, 2, 60}}, {0, 4}},
    {"reduced_rate", 16, 16, 5, 0, 0, {{4, 48000, 16, 2, 101}}, {0}, 2, 60000, 2002},
};

class MakeConfigTest : public ::testing::TestWithParam<Config> {};

TEST_P(MakeConfigTest, FileMatchesItsLayout) {
  const Config &c = GetParam();
  ScratchFolder dir;
  Result r = Encode(c, dir / "out.vxo");
  EXPECT_TRUE(r.log.Errors().empty());
  EXPECT_FALSE(Exists(dir / "out.vxo.tmp"));
  ASSERT_EQ(r.closed, r.bytes.size());
  ParsedMovie m = ParseMovie(r.bytes);
  EXPECT_EQ(m.magic, "VXOi");
  EXPECT_EQ(m.frames, c.frames);
  EXPECT_EQ(m.total, c.frames);
  EXPECT_EQ(m.width, c.width);
  EXPECT_EQ(m.height, c.height);
  int32_t num = int32_t(c.numerator);
  uint32_t den = c.denominator;
  // The header holds the rate in lowest terms, so the expected values are reduced the same way
  // before comparing.
  GCDNums(&num, &den);
  EXPECT_EQ(m.numerator, uint32_t(num));
  EXPECT_EQ(m.denominator, den);
  const bool grey = (c.options / 100) % 10, alpha = c.options / 1000;
  // Mode 2 shifted by 28 gives 0x20000000. With options 1100 the mode part is 0 and the flags are
  // 0x20000 | 0x100000 = 0x120000.
  EXPECT_EQ(m.flags, (c.options % 100) << 28 | (grey ? 0x20000u : 0) | (alpha ? 0x100000u : 0));
  ASSERT_EQ(m.tracks, c.tracks.size());
  const auto keys = ExpectedKeys(c.frames, c.key_interval, c.key_requests);
  for (uint32_t k = 0; k < m.records.size(); ++k) EXPECT_EQ(m.records[k].key, keys[k]) << "frame " << k;
  for (uint32_t t = 0; t < m.tracks; ++t) {
    const TrackPlan &s = c.tracks[t];
    // The rate fills the low 16 bits and the traits sit in the top ones. The 48000 Hz, 16-bit
    // stereo track at level 101 gives 0xBB80 | 0x40000000 | 0x20000000 | 0x80000000 = 0xE000BB80.
    const uint32_t format = s.rate | (s.bits == 16 ? 0x40000000u : 0) | (s.channels == 2 ? 0x20000000u : 0) |
                            (s.level < 100 ? 0x10000000u : 0x80000000u);
    EXPECT_EQ(m.formats[t], format);
    EXPECT_EQ(m.ids[t], s.id);
    // The sound comes to the track's budget exactly.
    EXPECT_EQ(DecodedTotal(m, t), TrackBudget(s.rate, s.channels, c.frames, c.numerator, c.denominator));
    // The track table must name the exact maximum over the frames, not merely an upper bound.
    uint32_t largest = 0;
    for (auto &f : m.records) largest = std::max(largest, f.packets[t].decoded);
    EXPECT_EQ(m.largest_decoded[t], largest);
  }
}

// Every frame the decoder makes of the file is the encoder's reconstruction.
TEST_P(MakeConfigTest, DecodesToTheReconstruction) {
  const Config &c = GetParam();
  ScratchFolder dir;
  Result r = Encode(c, dir / "out.vxo");
  ASSERT_EQ(r.reconstruction.size(), c.frames);
  const bool grey = (c.options / 100) % 10, alpha = c.options / 1000;
  Vexo *v = VexoOpenMemory(r.bytes.data(), r.bytes.size(), alpha ? VEXO_OPEN_ALPHA : 0);
  ASSERT_NE(v, nullptr) << VexoLastError();
  const kyr::PlaneGeometry g = kyr::MakePlaneGeometry(c.width, c.height);
  // The decoder's rows may be further apart than the picture is wide, while the captured planes
  // are packed, so each row is compared separately and bytes beyond w are ignored.
  auto same = [](const uint8_t *decoded, uint32_t pitch, const std::vector<uint8_t> &want, uint32_t w, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y)
      if (std::memcmp(decoded + size_t(y) * pitch, want.data() + size_t(y) * w, w) != 0) return false;
    return true;
  };
  // Each frame is compared between decoding and VexoAdvanceFrame, and current_plane_set is read
  // anew each time because the decoder keeps several plane sets.
  for (uint32_t f = 0; f < c.frames; ++f) {
    ASSERT_EQ(VexoDecodeFrame(v), 0) << "frame " << f;
    const auto &want = r.reconstruction[f];
    const uint8_t *luma = v->plane_sets[v->current_plane_set];
    EXPECT_TRUE(same(luma, v->luma_width, want[0], g.luma_width, g.luma_height)) << "Y of frame " << f;
    if (!grey) {
      // The colour planes follow the luma in one buffer, stepped over with the decoder's own
      // dimensions rather than the encoder's.
      const uint8_t *first = luma + size_t(v->luma_width) * v->luma_height;  // V (Cr)
      const uint8_t *second = first + size_t(v->chroma_width) * v->chroma_height;
      EXPECT_TRUE(same(first, v->chroma_width, want[1], g.chroma_width, g.chroma_height)) << "Cr of frame " << f;
      EXPECT_TRUE(same(second, v->chroma_width, want[2], g.chroma_width, g.chroma_height)) << "Cb of frame " << f;
    }
    if (alpha) {
      EXPECT_TRUE(same(v->alpha_planes[v->current_plane_set], v->luma_width, want[3], g.luma_width, g.luma_height))
          << "alpha of frame " << f;
    }
    VexoAdvanceFrame(v);
  }
  VexoClose(v);

  // Sound decodes to exactly the track's length and resembles what went in.
  ParsedMovie m = ParseMovie(r.bytes);
  for (uint32_t t = 0; t < m.tracks; ++t) {
    VexoAudioDecoder *d = VexoAudioOpenFormat(m.formats[t]);
    ASSERT_NE(d, nullptr);
    std::vector<int16_t> pcm;
    for (const auto &fr : m.records) {
      const auto &p = fr.packets[t];
      if (!p.length) continue;
      // The decoded size is in bytes and the buffer in 16-bit samples; the extra element keeps the
      // buffer from being empty.
      std::vector<int16_t> part(p.decoded / 2 + 1);
      // A packet is a length word, a decoded-size word and then the coded data. The length counts
      // the second word but not itself, so the data starts 8 bytes in and is length - 4 long: a
      // length of 24 means 20 coded bytes.
      const uint32_t got = VexoAudioDecodePacket(d, r.bytes.data() + p.offset + 8, p.length - 4, p.decoded,
                                                 part.data(), part.size() * 2);
      ASSERT_EQ(got, p.decoded);
      pcm.insert(pcm.end(), part.begin(), part.begin() + got / 2);
    }
    VexoAudioFree(d);
    const TrackPlan &s = c.tracks[t];
    ASSERT_EQ(pcm.size() * 2, TrackBudget(s.rate, s.channels, c.frames, c.numerator, c.denominator));
    double signal = 0, noise = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      // Indexed by interleaved sample across the joined packets, so a packet lost, repeated or
      // shifted puts the rest of the track out of step with the tone and ruins the ratio.
      const double in = ToneSample(i);
      signal += in * in;
      noise += (pcm[i] - in) * (pcm[i] - in);
    }
    // The noise is held to at least 1 so that a perfect match does not divide by zero. A floor of
    // 20 dB allows noise of a hundredth of the signal's energy, and 5 dB allows about a third.
    const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
    // Floors a little below what the coder gives this tone: near-transparent
    // at quality 1, perceptual (about 6-10 dB) from 10 on; a shifted or
    // garbled track falls to 0 dB or below.
    EXPECT_GE(snr, s.level % 100 <= 1 ? 20.0 : 5.0) << "track " << t << " level " << s.level;
  }
}

// The config's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, MakeConfigTest, ::testing::ValuesIn(kConfigs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MakeConvert, ColoursPaddingAndTruncation) {
  // 3x3: red, blue, white across; odd sizes repeat the last column and row.
  const uint32_t w = 3, h = 3;
  std::vector<uint8_t> px(w * h * 4, 0);
  const uint8_t colours[3][3] = {{0, 0, 255}, {255, 0, 0}, {255, 255, 255}};  // B, G, R
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) std::copy(colours[x], colours[x] + 3, &px[(y * w + x) * 4]);
  const kyr::PlaneGeometry g = kyr::MakePlaneGeometry(w, h);
  ASSERT_EQ(g.luma_width, 8u);
  ASSERT_EQ(g.chroma_width, 8u);
  std::vector<uint8_t> y(64), cr(64), cb(64), a(64);
  kyr::VexoMakeConvertFrame(g, px.data(), w * 4, y.data(), cr.data(), cb.data(), a.data());
  EXPECT_EQ(y[0], 81);   // red
  EXPECT_EQ(y[1], 40);   // blue: 100 x 255 / 1024 + 16
  EXPECT_EQ(y[2], 234);  // white
  // The padding up to 8 repeats the white last column to the right and, in the next check, the
  // last row downwards, seen in the blue column.
  for (int x = 3; x < 8; ++x) EXPECT_EQ(y[x], 234) << x;
  for (int r = 3; r < 8; ++r) EXPECT_EQ(y[r * 8 + 1], 40) << r;
  // Column pair 2 is white twice (the odd last column stands twice): neutral.
  EXPECT_EQ(cr[1], 128);
  EXPECT_EQ(cb[1], 128);
  // Red and blue side by side: truncation toward zero, not flooring.
  EXPECT_EQ(cr[0], uint8_t((450 * 510 - 73 * 510) / 4096 + 128));
  // The block holds two red and two blue pixels, hence 2 x 255 = 510 for each colour. Cr is 192270
  // / 4096 = 46 and so 174; Cb is 151980 / 4096 = 37 and so 165.
  EXPECT_EQ(cb[0], uint8_t((450 * 510 - 152 * 510) / 4096 + 128));
  EXPECT_EQ(a[0], 0);

  // A pure blue pair: Cr = -73 x 1020 / 4096 truncates to -18.
  std::vector<uint8_t> blue(16, 0);
  for (int i = 0; i < 4; ++i) blue[i * 4] = 255;
  const kyr::PlaneGeometry g2 = kyr::MakePlaneGeometry(2, 2);
  kyr::VexoMakeConvertFrame(g2, blue.data(), 8, y.data(), cr.data(), cb.data(), nullptr);
  // The quotient is -74460 / 4096 = -18.18; rounding it down to -19 would give 109 instead of 110.
  EXPECT_EQ(cr[0], 110);
  EXPECT_EQ(cb[0], 240);
  // Rows stored bottom up (negative pitch) read the same picture.
  std::vector<uint8_t> y2(64), cr2(64), cb2(64);
  // A negative pitch needs the pointer at the last row in memory, here row 2, from which each step
  // goes back 12 bytes.
  kyr::VexoMakeConvertFrame(g, px.data() + 2 * w * 4, -int32_t(w * 4), y2.data(), cr2.data(), cb2.data(), nullptr);
  EXPECT_EQ(y2[0], 81);
}

// Buffer sizes are clamped to 2..64. The total of 70 exceeds the largest of them, so even a full
// buffer starts coding before the last call.
TEST(MakeQueue, BufferSizesAndWhenFramesAreCoded) {
  struct Case {
    uint32_t buffer, effective;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}, {100, 64}};
  for (const Case &c : cases) {
    ScratchFolder dir;
    const uint32_t total = 70;
    VexoMakeHandle *h = VexoMake((dir / "q.vxo").c_str(), 32, 8, 8, total, 0, 0, 30, 1, 0, nullptr, c.buffer, nullptr);
    ASSERT_NE(h, nullptr);
    const auto px = Picture(8, 8, 0);
    for (uint32_t n = 1; n <= total; ++n) {
      VexoMakePutVideo(h, 100, 1000, n == 1, px.data());
      // Coding starts once the buffer is full and then takes one frame per call, until the last
      // call empties it. With buffer 5, calls 1 to 4 write nothing, call 5 makes it 1, call 69
      // makes it 65 and call 70 makes it 70.
      const uint32_t expect = n == total ? total : n < c.effective ? 0 : n - c.effective + 1;
      ASSERT_EQ(h->frames_written, expect) << "buffer " << c.buffer << " call " << n;
    }
    VexoMakePutVideo(h, 100, 1000, 0, px.data());  // past the total: ignored
    EXPECT_EQ(h->frames_written, total);
    EXPECT_GT(VexoMakeClose(h, 0), 0u);
  }
}

TEST(MakeFile, NoFramesGivesHeaderTablesAndOneIndexEntry) {
  ScratchFolder dir;
  VexoMakeTrack t{9, 22050, 16, 1, 50, 0, SawCallback};
  VexoMakeHandle *h = VexoMake((dir / "e.vxo").c_str(), 32, 8, 8, 0, 0, 0, 25, 1, 1, &t, 4, nullptr);
  ASSERT_NE(h, nullptr);
  const auto px = Picture(8, 8, 0);
  // The movie was announced with 0 frames, so this picture is past the total and must leave no
  // trace in the file.
  VexoMakePutVideo(h, 100, 100, 1, px.data());
  EXPECT_EQ(VexoMakeClose(h, 0), 44u + 12 + 4);
  const auto b = ReadAll(dir / "e.vxo");
  ASSERT_EQ(b.size(), 60u);
  // The size field leaves out the first 8 bytes: 60 - 8 = 52. The frame count follows it, and the
  // single index entry sits behind the 44-byte header and the 12 bytes of track tables.
  EXPECT_EQ(Word(b, 4), 52u);
  EXPECT_EQ(Word(b, 8), 0u);
  EXPECT_EQ(Word(b, 56), 0u);
}

TEST(MakeFile, SilentCallbackStillFillsTheTrackBudget) {
  ScratchFolder dir;
  SoundSource none;
  none.limit = 0;
  // The source's limit of 0 makes the callback run dry at once, yet the track must still last the
  // movie's 4 seconds, 40 frames at 10 per second.
  VexoMakeTrack t{3, 8000, 16, 1, 30, reinterpret_cast<uintptr_t>(&none), SawCallback};
  const uint32_t frames = 40;
  VexoMakeHandle *h = VexoMake((dir / "s.vxo").c_str(), 64, 16, 8, frames, 0, 0, 10, 1, 1, &t, 2, nullptr);
  ASSERT_NE(h, nullptr);
  const auto px = Picture(16, 8, 0);
  for (uint32_t n = 0; n < frames; ++n) VexoMakePutVideo(h, 500, 5000, n == 0, px.data());
  ASSERT_GT(VexoMakeClose(h, 0), 0u);
  ParsedMovie m = ParseMovie(ReadAll(dir / "s.vxo"));
  ASSERT_EQ(m.records.size(), frames);
  EXPECT_EQ(DecodedTotal(m, 0), TrackBudget(8000, 1, frames, 10, 1));
  // The budget runs out before the last frames, which get single words.
  EXPECT_EQ(m.records.back().packets[0].length, 0u);
}

// Each case breaks one argument and keeps the others valid. The index has one entry more than
// there are frames, 4 bytes each: 0x3FFFFFFF frames need exactly 2^32 bytes, and 0xFFFFFFFF + 1
// wraps to 0 in 32 bits. A track rate of 65536 would not fit the format word's 16 bits.
TEST(MakeRefusals, BadArgumentsGiveAnErrorAndNoFile) {
  struct Case {
    const char *what;
    uint32_t width, height, total, options, num, den, track_rate;
  } cases[] = {
      {"scaling mode 7", 8, 8, 5, 7, 30, 1, 22050},    {"scaling mode 99", 8, 8, 5, 1199, 30, 1, 22050},
      {"width 0", 0, 8, 5, 0, 30, 1, 22050},           {"height 16385", 8, 16385, 5, 0, 30, 1, 22050},
      {"index too large", 8, 8, 0xFFFFFFFFu, 0, 30, 1, 22050},
      {"index past 32 bits", 8, 8, 0x3FFFFFFFu, 0, 30, 1, 22050},
      {"rate numerator 0", 8, 8, 5, 0, 0, 1, 22050},   {"rate denominator 0", 8, 8, 5, 0, 30, 0, 22050},
      {"track rate 0", 8, 8, 5, 0, 30, 1, 0},          {"track rate 65536", 8, 8, 5, 0, 30, 1, 65536},
  };
  for (const Case &c : cases) {
    ScratchFolder dir;
    StatusLog log;
    g_status = &log;
    VexoMakeTrack t{1, c.track_rate, 16, 1, 10, 0, SawCallback};
    VexoMakeHandle *h = VexoMake((dir / "r.vxo").c_str(), 32, c.width, c.height, c.total, 0, c.options, c.num,
                                 c.den, 1, &t, 4, RecordStatus);
    g_status = nullptr;
    EXPECT_EQ(h, nullptr) << c.what;
    // Should a bad argument be accepted after all, the handle is aborted here so that it does not
    // linger into the next case.
    if (h) VexoMakeClose(h, 1);
    ASSERT_EQ(log.Errors().size(), 1u) << c.what;
    EXPECT_FALSE(Exists(dir / "r.vxo.tmp")) << c.what;
  }
}

TEST(MakeRefusals, TemporaryThatCannotBeCreated) {
  StatusLog log;
  g_status = &log;
  EXPECT_EQ(VexoMake("/nonexistent-folder/x.vxo", 32, 8, 8, 2, 0, 0, 30, 1, 0, nullptr, 2, RecordStatus), nullptr);
  g_status = nullptr;
  ASSERT_EQ(log.Errors().size(), 1u);
  // Searching backwards from position 0 can match just there, so this asks whether the message
  // starts with the text.
  EXPECT_EQ(log.Errors()[0].rfind("Couldn't create temporary file.\n\n", 0), 0u);
  EXPECT_NE(log.Errors()[0].find("compressing multiple files"), std::string::npos);
}

TEST(MakeCancel, FrameInHandIsWrittenAndCloseRenames) {
  ScratchFolder dir;
  Config c{"cancel", 16, 16, 20, 4, 0, {{1, 22050, 16, 1, 40}}};
  Result r = Encode(c, dir / "c.vxo", 6);
  ParsedMovie m = ParseMovie(r.bytes);
  // Cancelling at frame 6 keeps that frame, so frames 0 to 6 make 7. The total still tells how
  // many were announced.
  EXPECT_EQ(m.frames, 7u);
  EXPECT_EQ(m.total, 20u);
  EXPECT_EQ(r.closed, r.bytes.size());
  EXPECT_FALSE(Exists(dir / "c.vxo.tmp"));
}

TEST(MakeCancel, AbortRemovesTheTemporaryAndKeepsTheTarget) {
  ScratchFolder dir;
  WriteAll(dir / "a.vxo", {1, 2, 3, 4});
  VexoMakeHandle *h = VexoMake((dir / "a.vxo").c_str(), 32, 8, 8, 4, 0, 0, 30, 1, 0, nullptr, 2, nullptr);
  ASSERT_NE(h, nullptr);
  const auto px = Picture(8, 8, 0);
  VexoMakePutVideo(h, 100, 100, 1, px.data());
  // With a buffer of 2 the second call codes the first frame, so the abort meets an encode that is
  // already under way.
  VexoMakePutVideo(h, 100, 100, 0, px.data());
  EXPECT_GT(VexoMakeClose(h, 1), 0u);
  EXPECT_FALSE(Exists(dir / "a.vxo.tmp"));
  EXPECT_EQ(ReadAll(dir / "a.vxo"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(MakeFile, ReplacesAnExistingTargetAndReportsOneItCannot) {
  ScratchFolder dir;
  WriteAll(dir / "old.vxo", std::vector<uint8_t>(1000, 7));
  Config c{"replace", 8, 8, 3, 0, 0, {}};
  Result r = Encode(c, dir / "old.vxo");
  EXPECT_EQ(ParseMovie(r.bytes).frames, 3u);

  // A folder in the target's place cannot be renamed over.
  std::filesystem::create_directories(dir / "busy.vxo/inside");
  Result busy = Encode(c, dir / "busy.vxo");
  ASSERT_EQ(busy.log.Errors().size(), 1u);
  EXPECT_EQ(busy.log.Errors()[0], "Vexo couldn't overwrite, '" + (dir / "busy.vxo") +
                                      "', so the new Vexo file is called: '" + (dir / "busy.vxo.tmp") + "'.");
  // The movie is complete but stays under its temporary name, so it is read from there; Encode
  // itself returned no bytes for a folder.
  EXPECT_EQ(ParseMovie(ReadAll(dir / "busy.vxo.tmp")).frames, 3u);
  EXPECT_GT(busy.closed, 0u);
}

TEST(MakeFile, StopsBeforeThe32BitOffsetsRunOut) {
  ScratchFolder dir;
  // Lowers the limit that normally stands at 4 GB, so the stop is reached within a few small
  // frames. The message keeps its wording whatever the limit is.
  kyr::SetMakeSizeLimit(4000);
  Config c{"4gb", 16, 16, 30, 0, 0, {}};
  Result r = Encode(c, dir / "big.vxo");
  // Restored before the first ASSERT, which would leave the test on failure and pass the small
  // limit on to later tests.
  kyr::SetMakeSizeLimit(UINT64_MAX);
  ASSERT_EQ(r.log.Errors().size(), 1u);
  EXPECT_EQ(r.log.Errors()[0], "The Vexo file has reached 4 GB; compression stopped early.");
  ParsedMovie m = ParseMovie(r.bytes);
  EXPECT_GT(m.frames, 0u);
  EXPECT_LT(m.frames, 30u);
  EXPECT_LE(r.bytes.size(), 4000u);
  EXPECT_EQ(r.closed, r.bytes.size());
}

TEST(MakeFile, SameBytesForOneAndSixteenProcessors) {
  ScratchFolder dir;
  Config c{"cpus", 64, 48, 12, 5, 0, {{1, 22050, 16, 2, 40}}};
  // The call returns the setting it replaces, which the later checks rely on and which is put back
  // at the end.
  const int32_t before = VexoMakeSetMaxCPUs(1);
  Result one = Encode(c, dir / "one.vxo");
  EXPECT_EQ(VexoMakeSetMaxCPUs(16), 1);
  Result sixteen = Encode(c, dir / "sixteen.vxo");
  EXPECT_EQ(VexoMakeSetMaxCPUs(0), 16);  // only asks
  VexoMakeSetMaxCPUs(before);
  // Without this, two encodes that both failed would compare as equal.
  ASSERT_FALSE(one.bytes.empty());
  EXPECT_EQ(one.bytes, sixteen.bytes);
}

TEST(MakeBudget, ThreeHundredFramesStayWithinOneBatchOfTheTargets) {
  // Noisy pictures, so that every budget binds.
  auto noisy = [](uint32_t w, uint32_t h, uint32_t n) {
    auto px = Picture(w, h, n);
    for (size_t i = 0; i < px.size(); ++i) {
      uint32_t v = uint32_t(i) * 2654435761u ^ n * 40503u;
      v ^= v >> 15;
      // Half the picture plus up to 127 of noise stays at or below 254, so the sum does not wrap.
      px[i] = uint8_t(px[i] / 2 + (v & 0x7F));
    }
    return px;
  };
  for (uint32_t target : {1200u, 3000u, 6000u}) {
    ScratchFolder dir;
    const uint32_t frames = 300, buffer = 16, w = 96, h = 64;
    VexoMakeHandle *hd = VexoMake((dir / "b.vxo").c_str(), int32_t(w * 4), w, h, frames, 30, 0, 30, 1, 0, nullptr,
                                  buffer, nullptr);
    ASSERT_NE(hd, nullptr);
    for (uint32_t n = 0; n < frames; ++n) {
      const auto px = noisy(w, h, n);
      VexoMakePutVideo(hd, target, target * 4, n == 0, px.data());
    }
    ASSERT_GT(VexoMakeClose(hd, 0), 0u);
    ParsedMovie m = ParseMovie(ReadAll(dir / "b.vxo"));
    uint64_t total = 0;
    for (auto &f : m.records) total += f.end - f.start;
    // The slack is one buffer of frames each way. For a target of 1200 the sum is 360000 and the
    // slack 16 x 1200 = 19200, so the frame records may come to between 340800 and 379200 bytes;
    // header and index are not counted.
    const uint64_t sum = uint64_t(target) * frames;
    EXPECT_LE(total, sum + uint64_t(target) * buffer) << target;
    EXPECT_GE(total + uint64_t(target) * buffer, sum) << target;
  }
}

}  // namespace

namespace {

// The temporary's header is rewritten at checkpoints: after the first batch,
// then every 200000 bytes or every 60 s of the encoder's clock.
TEST(MakeCheckpoints, HeaderFollowsTheFileEverySixtySeconds) {
  // Set up before the encoder starts, so that the encoder runs on this clock from its first frame.
  kyrtest::FakeTimer timer;
  ScratchFolder dir;
  VexoMakeHandle *h = VexoMake((dir / "c.vxo").c_str(), 64, 16, 16, 40, 0, 0, 30, 1, 0, nullptr, 2, nullptr);
  ASSERT_NE(h, nullptr);
  // Reads the frame count from the temporary on disk, which may lag behind h->frames_written; the
  // test is about that gap.
  auto on_disk_frames = [&] { return Word(ReadAll(dir / "c.vxo.tmp"), 8); };
  const auto px = Picture(16, 16, 0);
  VexoMakePutVideo(h, 300, 1000, 1, px.data());
  VexoMakePutVideo(h, 300, 1000, 0, px.data());
  EXPECT_EQ(h->frames_written, 1u);
  EXPECT_EQ(on_disk_frames(), 1u);  // the first batch always ends with one
  // That makes 12 calls in all, and with a buffer of 2 the file is one frame behind them.
  for (int n = 0; n < 10; ++n) VexoMakePutVideo(h, 300, 1000, 0, px.data());
  EXPECT_EQ(h->frames_written, 11u);
  EXPECT_EQ(on_disk_frames(), 1u);  // small frames, no time passed
  timer.Advance(60001);
  // Just over 60 s have passed, so coding the twelfth frame also brings the header up to date.
  VexoMakePutVideo(h, 300, 1000, 0, px.data());
  EXPECT_EQ(on_disk_frames(), 12u);
  EXPECT_EQ(VexoMakeFlush(h), 1);
  EXPECT_GT(VexoMakeClose(h, 0), 0u);
}

}  // namespace
