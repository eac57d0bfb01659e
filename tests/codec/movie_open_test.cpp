/*
 * Opens fixture movies by name, descriptor and memory, plays them and compares planes and sound
 * with what the fixture holds. Fake sound outputs reach their records through globals, as their
 * callbacks are plain functions; they store the bytes they are given and count calls made without
 * the sound task's lock. A test sets g_vexo after its open and clears it once the movie is closed,
 * since the lock check reads through it. Clock tests replace the timer and move time by hand, and
 * the last test wraps the default reader to throw at chosen steps.
 */
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "codec/service/worker.h"
#include "support/fake_timer.h"
#include "support/movie_fixture.h"
#include "vexo.h"

#include "codec/reader/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyrtest::FixtureMovie;
using kyrtest::FixtureOptions;

constexpr uint32_t kStereo22k = 22050 | 0x80000000u | 0x20000000u | 0x40000000u;
constexpr uint32_t kMonoDct11k = 11025 | 0x10000000u | 0x40000000u;

// A sound output that takes everything it is given, in chunks, and checks
// that the core holds the sound task's lock on every call that needs it.
struct Capture {
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  // Counted rather than asserted on the spot, because a callback may run on the sound worker's
  // thread; tests compare the count with 0 afterwards.
  int unlocked_calls = 0;
  int pauses = 0;
  // OnOff sets this and Ready reports it, so an output that is switched off stops taking sound.
  bool running = true;
};
std::vector<Capture> *g_captures = nullptr;
// Null while an open is under way, so calls made during the open skip the lock check.
Vexo *g_vexo = nullptr;

// Tells whether some thread holds the sound task's lock by trying to take it from a fresh thread.
// A try from the calling thread could succeed on a lock its holder may take again. If the fresh
// thread gets the lock, nobody held it, and it is given back at once.
bool SoundLockHeld() {
  if (!g_vexo) return true;
  VexoTask *task = &g_vexo->playback->sound_task;
  if (!task->lock) return true;  // no worker: nothing to hold
  bool other_got_it = false;
  std::thread([&] {
    other_got_it = VexoTaskTryLock(task);
    if (other_got_it) VexoTaskUnlock(task);
  }).join();
  return !other_got_it;
}

// output_state holds an index, not a pointer: g_captures grows with each opened output and may
// move its elements, which would leave a stored pointer dangling.
Capture &Of(VexoSoundOutput *o) { return (*g_captures)[reinterpret_cast<uintptr_t>(o->output_state)]; }

int32_t Ready(VexoSoundOutput *o) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  return Of(o).running ? 1 : 0;
}
int32_t Lock(VexoSoundOutput *o, void **buffer, uint32_t *bytes) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  *buffer = Of(o).buffer;
  *bytes = sizeof Of(o).buffer;
  return 1;
}
void Unlock(VexoSoundOutput *o, uint32_t bytes) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  // Keeps just the bytes reported as written, in call order, so a test can compare the result with
  // the packets' sound from the start.
  Of(o).bytes.insert(Of(o).bytes.end(), Of(o).buffer, Of(o).buffer + bytes);
}
void Pause(VexoSoundOutput *o, int32_t) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  Of(o).pauses++;
}
int32_t OnOff(VexoSoundOutput *o, int32_t on) {
  if (!SoundLockHeld()) Of(o).unlocked_calls++;
  Of(o).running = on != 0;
  return on;
}
void Close(VexoSoundOutput *) {}

int32_t Open(VexoSoundOutput *o, uint32_t, uint32_t, uint32_t, uint32_t, Vexo *) {
  // The record is added first, so its index is the new size less one: the first output gets 0.
  // Records stay for the whole test, so a third movie with one track writes to captures_[2].
  g_captures->emplace_back();
  o->output_state = reinterpret_cast<void *>(uintptr_t(g_captures->size() - 1));
  o->Ready = Ready;
  o->Lock = Lock;
  o->Unlock = Unlock;
  o->Pause = Pause;
  o->OnOff = OnOff;
  o->Close = Close;
  o->chunk = 1024;
  o->on = 1;
  return 1;
}
VexoSoundOpener Provider(uintptr_t) { return Open; }

class MovieOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::ResetSoundProvider();
    g_captures = &captures_;
    VexoSetSoundOutput(Provider, 0);
  }
  void TearDown() override {
    // The globals are cleared before the fixture's vector goes away. Movies are not closed here;
    // each test closes its own.
    g_vexo = nullptr;
    g_captures = nullptr;
    kyr::ResetSoundProvider();
    for (const auto &p : files_) unlink(p.c_str());
  }
  std::string File(const std::vector<uint8_t> &bytes, size_t prefix = 0) {
    // The running number in the name keeps several files of one test apart. A prefix puts that
    // many bytes ahead of the movie.
    files_.push_back(kyrtest::WriteTempFile(bytes, std::to_string(files_.size()) + ".vxo", prefix));
    return files_.back();
  }
  std::vector<Capture> captures_;
  std::vector<std::string> files_;
};

// Plays the whole movie (decode, advance), checking every frame's planes.
void PlayAndCheck(Vexo *v, const FixtureMovie &m, const FixtureOptions &o) {
  // The movie must stand at frame 1 on entry. A fatal failure leaves this function but not the
  // calling test.
  ASSERT_NE(v, nullptr) << VexoLastError();
  for (uint32_t f = 0; f < o.frames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f + 1);
    ASSERT_EQ(v->current_frame, int32_t(f + 1));
    ASSERT_EQ(VexoDecodeFrame(v), 0);
    const uint8_t *luma = v->plane_sets[v->current_plane_set];
    // Rows are compared one by one because decoder and fixture may use different row widths; each
    // side steps by its own.
    for (uint32_t y = 0; y < m.luma_height; ++y)
      ASSERT_EQ(0, std::memcmp(luma + y * v->luma_width, m.luma[f].data() + y * m.luma_width, m.luma_width))
          << "luma row " << y;
    if (!o.grey) {
      // The chroma planes follow the luma plane in one block. For a 32x16 movie luma takes 512
      // bytes and each chroma plane 16 * 8 = 128, so they start at 512 and 640.
      const uint8_t *c1 = luma + v->luma_width * v->luma_height;
      const uint8_t *c2 = c1 + v->chroma_width * v->chroma_height;
      for (uint32_t y = 0; y < m.chroma_height; ++y) {
        ASSERT_EQ(0, std::memcmp(c1 + y * v->chroma_width, m.chroma1[f].data() + y * m.chroma_width, m.chroma_width));
        ASSERT_EQ(0, std::memcmp(c2 + y * v->chroma_width, m.chroma2[f].data() + y * m.chroma_width, m.chroma_width));
      }
    }
    VexoAdvanceFrame(v);
  }
  EXPECT_EQ(v->current_frame, 1);  // wrapped to the first frame
}

TEST_F(MovieOpenTest, NameDescriptorAndMemoryGiveTheSameMovie) {
  FixtureOptions o;
  o.frames = 12;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  const std::string by_name = File(m.bytes);
  const std::string with_prefix = File(m.bytes, 5000);
  std::vector<Vexo> fields;
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(source);
    Vexo *v = nullptr;
    int fd = -1;
    if (source == 0) v = VexoOpen(by_name.c_str(), 0);
    if (source == 1) {
      fd = open(with_prefix.c_str(), O_RDONLY);
      // The descriptor stands at the movie's first byte, so the open must read from the current
      // position, not from the start of the file.
      lseek(fd, 5000, SEEK_SET);
      v = VexoOpen(reinterpret_cast<void *>(intptr_t(fd)), VEXO_OPEN_FILE_HANDLE);
    }
    if (source == 2) v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
    // Set after the open and before playing, so the lock check covers the calls made while frames
    // are decoded and advanced.
    g_vexo = v;
    PlayAndCheck(v, m, o);
    // PlayAndCheck has already reported a failed open; this keeps the null record from being
    // copied.
    if (!v) continue;
    // The copy outlives the movie, so just its plain numbers are compared later; its pointers are
    // dead after VexoClose.
    fields.push_back(*v);
    VexoClose(v);
    g_vexo = nullptr;
    if (fd >= 0) close(fd);
  }
  ASSERT_EQ(fields.size(), 3u);
  for (const Vexo &f : fields) {
    EXPECT_EQ(f.width, 32u);
    EXPECT_EQ(f.height, 16u);
    EXPECT_EQ(f.frames, 12u);
    EXPECT_EQ(f.rate_numerator, 30u);
    EXPECT_EQ(f.luma_width, fields[0].luma_width);
    EXPECT_EQ(f.tracks, 1u);
    EXPECT_EQ(f.peak_rate, fields[0].peak_rate);
  }
  // Every source delivered the same sound, and it is the packets' sound.
  ASSERT_EQ(captures_.size(), 3u);
  const std::vector<uint8_t> pcm = kyrtest::FixturePCM(m, o, 0);
  // The check below allows 8192 bytes to be missing. With more than 10000 in all, an output that
  // received nothing can't pass it.
  ASSERT_GT(pcm.size(), 10000u);
  for (const Capture &c : captures_) {
    EXPECT_EQ(c.unlocked_calls, 0);
    // The open puts in no silence: what came out is the packets' sound, in
    // order, all but what was still in the ring at the end.
    ASSERT_LE(c.bytes.size(), pcm.size());
    EXPECT_GT(c.bytes.size() + 2 * 4096, pcm.size());
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), pcm.begin()));
  }
}

TEST_F(MovieOpenTest, EveryRevisionPlays) {
  struct Case {
    const char *magic;
    bool grey;
    uint32_t revision_flags;
  } cases[] = {{"VXOf", false, 0x18000}, {"VXOg", false, 0x18000}, {"VXOh", false, 0x8000},
               {"VXOi", false, 0}, {"VXOh", true, 0x8000}, {"VXOi", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.magic << (c.grey ? " grey" : ""));
    FixtureOptions o;
    o.magic = c.magic;
    o.grey = c.grey;
    // Neither 40 nor 24 is a multiple of 16, so the decoder's planes are padded to 48x32 and each
    // revision is also tested with partial blocks.
    o.width = 40;
    o.height = 24;
    o.frames = 6;
    o.tracks = {{kMonoDct11k, 0}};
    const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
    Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
    g_vexo = v;
    ASSERT_NE(v, nullptr) << VexoLastError();
    // The revision shows in two flag bits: both are set for VXOf and VXOg, one for VXOh and none
    // for VXOi.
    EXPECT_EQ(v->flags & 0x18000u, c.revision_flags);
    EXPECT_EQ((v->flags & VEXO_OPEN_GREY) != 0, c.grey);
    PlayAndCheck(v, m, o);
    VexoClose(v);
    g_vexo = nullptr;
  }
}

TEST_F(MovieOpenTest, DamagedHeadersGiveTheirTexts) {
  FixtureOptions o;
  o.frames = 2;
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  struct Case {
    const char *name;
    size_t at;
    uint32_t value;
    const char *text;
  } cases[] = {
      {"magic", 0, 0x6A4F5856, "Not a Vexo file."},  // "VXOj"
      {"no frames", 8, 0, "The file doesn't contain any compressed frames yet."},
      {"width", 20, 0, "The Vexo file is damaged."},
      {"tracks", 40, 0x7FFFFFFF, "The Vexo file is damaged."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = m.bytes;
    // Header words are little-endian, so the low byte goes first: 0x6A4F5856 is stored as 56 58 4F
    // 6A.
    for (int i = 0; i < 4; ++i) bytes[c.at + i] = uint8_t(c.value >> (8 * i));
    EXPECT_EQ(VexoOpenMemory(bytes.data(), bytes.size(), 0), nullptr);
    EXPECT_STREQ(VexoLastError(), c.text);
    // The same damage is opened by name as well, so both ways in must give the same text.
    const std::string path = File(bytes);
    EXPECT_EQ(VexoOpen(path.c_str(), 0), nullptr);
    EXPECT_STREQ(VexoLastError(), c.text);
  }
  EXPECT_EQ(VexoOpen("/nonexistent/movie.vxo", 0), nullptr);
  EXPECT_STREQ(VexoLastError(), "Error opening file.");
  // Not a regular file: refused at once, a FIFO with no writer included.
  const std::string fifo = ::testing::TempDir() + "/movie_open_fifo_" + std::to_string(getpid()) + ".vxo";
  // Clears a FIFO left by an earlier run with the same process id, which would make mkfifo fail.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &name : {fifo, std::string("/dev/null")}) {
    EXPECT_EQ(VexoOpen(name.c_str(), 0), nullptr) << name;
    EXPECT_STREQ(VexoLastError(), "Error opening file.") << name;
  }
  std::remove(fifo.c_str());
  // Cut anywhere: opens and plays up to the damage, or refuses; never crashes.
  for (size_t cut = 0; cut < m.bytes.size(); cut += 7) {
    Vexo *v = VexoOpenMemory(m.bytes.data(), cut, 0);
    if (!v) continue;
    // The frame count comes from the header, so frames beyond the cut are tried too. Their results
    // are ignored, as a failed decode is allowed here.
    for (uint32_t f = 0; f < v->frames; ++f) {
      VexoDecodeFrame(v);
      VexoAdvanceFrame(v);
    }
    VexoClose(v);
  }
}

}  // namespace

namespace {

// An opener has no argument for test settings, so the scale for the next open is passed through
// this global.
uint32_t g_clock_scale = 0;
int32_t OpenScaled(VexoSoundOutput *o, uint32_t r, uint32_t b, uint32_t c, uint32_t f, Vexo *v) {
  const int32_t ok = Open(o, r, b, c, f, v);
  // Written after Open has filled in the record, so the rest of the output behaves like the plain
  // capture.
  o->clock_scale = g_clock_scale;
  return ok;
}
VexoSoundOpener ScaledProvider(uintptr_t) { return OpenScaled; }

class FrameClockTest : public MovieOpenTest {};

// Decodes frame after frame at the given times, answering what ShouldWait
// said just before each decode.
TEST_F(FrameClockTest, DueTimes) {
  struct Case {
    const char *name;
    bool sound;
    int32_t override_numerator;  // -1: the header's 30 fps
    uint32_t clock_scale;
    uint32_t step_ms;       // time between checks
    uint32_t expect_waits;  // checks that answered "wait" before frame 2 came due
  };
  const Case cases[] = {
      {"30 fps silent", false, -1, 0, 5, 7},  // due at 33 ms: checks at 0..30 wait
      {"rate 0: always due", false, 0, 0, 5, 0},
      {"30 fps with sound", true, -1, 0, 5, 7},
      {"clock scale 0x8000 halves the wait", true, -1, 0x8000, 2, 8},  // due at 16 ms
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own timer, made before the movie opens, so no reading of the real clock
    // enters the due times.
    kyrtest::FakeTimer clock;
    kyr::ResetSoundProvider();
    g_clock_scale = c.clock_scale;
    VexoSetSoundOutput(ScaledProvider, 0);
    FixtureOptions o;
    o.frames = 4;
    if (c.sound) o.tracks = {{kStereo22k, 0}};
    const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
    uint32_t flags = 0;
    // A numerator of 0 is a real override, giving a rate at which each frame is due at once; that
    // is why -1 stands for none.
    if (c.override_numerator >= 0) {
      VexoSetFrameRate(c.override_numerator, 1);
      flags |= VEXO_OPEN_RATE_OVERRIDE;
    }
    Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), flags);
    ASSERT_NE(v, nullptr);
    g_vexo = v;
    EXPECT_EQ(VexoShouldWait(v), 0);  // nothing decoded yet
    ASSERT_EQ(VexoDecodeFrame(v), 0);
    VexoAdvanceFrame(v);
    uint32_t waits = 0;
    // Counting starts at time 0 with frame 2 due at 33 ms. In steps of 5 the checks at 0 to 30
    // wait, seven in all, and the one at 35 doesn't. At half scale frame 2 is due at 16: the
    // checks at 0 to 14 in steps of 2 give eight. The limit of 100 ends the loop if a frame never
    // comes due.
    while (VexoShouldWait(v) && waits < 100) {
      ++waits;
      clock.Advance(c.step_ms);
    }
    EXPECT_EQ(waits, c.expect_waits);
    // Paused, nothing is ever due.
    VexoPause(v, 1);
    // A second is far beyond any due time here, so a wait can only come from the pause.
    clock.Advance(1000);
    EXPECT_EQ(VexoShouldWait(v), 1);
    VexoPause(v, 0);
    VexoClose(v);
    g_vexo = nullptr;
  }
}

TEST_F(FrameClockTest, FallingBehindWithSoundSetsALagThatDecays) {
  kyrtest::FakeTimer clock;
  FixtureOptions o;
  o.frames = 60;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
  ASSERT_NE(v, nullptr);
  g_vexo = v;
  VexoDecodeFrame(v);
  VexoAdvanceFrame(v);
  clock.Advance(533);  // frame 2 was due at 33: 500 ms behind
  EXPECT_EQ(VexoShouldWait(v), 0);
  const uint32_t lag = v->playback->lag;
  EXPECT_GT(lag, 400u);
  EXPECT_LT(lag, 500u);  // the overrun less one lag step
  // About a second's worth of due frames takes the lag back to 0 (the step
  // is rounded down, so one frame more).
  const uint32_t step = v->playback->lag_step;
  // The overrun of 500 ms is spread over 30 frames: 500 / 30 rounds down to a step of 16, and the
  // first step is already taken, leaving a lag of 484.
  EXPECT_EQ(step, (lag + step) / 30);
  for (int f = 0; f < 31; ++f) {
    VexoDecodeFrame(v);
    VexoAdvanceFrame(v);
    while (VexoShouldWait(v)) clock.Advance(1);
    // Thirty more steps take 480 off the 484, which leaves 4, less than one step. The next frame
    // takes it to 0, not below.
    if (f == 29) {
      EXPECT_LT(v->playback->lag, step);
    }
  }
  EXPECT_EQ(v->playback->lag, 0u);
  VexoClose(v);
}

TEST_F(FrameClockTest, FallingBehindWithoutSoundRestartsTheClock) {
  kyrtest::FakeTimer clock;
  FixtureOptions o;
  o.frames = 10;
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
  ASSERT_NE(v, nullptr);
  VexoDecodeFrame(v);
  VexoAdvanceFrame(v);
  clock.Advance(533);
  EXPECT_EQ(VexoShouldWait(v), 0);
  // With no sound to keep in step with, the delay is dropped instead of being carried as lag.
  EXPECT_EQ(v->playback->lag, 0u);
  // The clock restarted as if frame 1 had just been shown: frame 3 is due
  // two frame durations later.
  VexoDecodeFrame(v);
  VexoAdvanceFrame(v);
  // Two frames at 30 per second last 66 ms, so frame 3 must wait at 60 and be due at 67.
  clock.Advance(60);
  EXPECT_EQ(VexoShouldWait(v), 1);
  clock.Advance(7);
  EXPECT_EQ(VexoShouldWait(v), 0);
  VexoClose(v);
}

TEST_F(FrameClockTest, UnderrunMidMovieGivesOneSkipAndPadsEveryTrack) {
  kyrtest::FakeTimer clock;
  FixtureOptions o;
  o.frames = 90;
  o.tracks = {{kStereo22k, 0}, {kMonoDct11k, 1}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  // The list's order fixes the outputs: number 0 is the stereo track and number 1 the mono one.
  const uint32_t ids[] = {0, 1};
  VexoSetTrackList(ids, 2);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), VEXO_OPEN_TRACK_LIST);
  ASSERT_NE(v, nullptr);
  g_vexo = v;
  ASSERT_EQ(v->playback->opened_count, 2u);
  for (int f = 0; f < 10; ++f) {
    VexoDecodeFrame(v);
    VexoAdvanceFrame(v);
  }
  // The sizes are taken before the underrun is marked, so the silence is looked for only in what
  // comes out after it.
  const size_t before0 = captures_[0].bytes.size(), before1 = captures_[1].bytes.size();
  // Plays the part of an output that has run dry. The flag is shared between threads, hence the
  // atomic store; the next decode and advance act on it.
  __atomic_store_n(&v->playback->outputs[0].underrun, 1, __ATOMIC_RELEASE);
  VexoDecodeFrame(v);
  VexoAdvanceFrame(v);
  // One skip is counted for the movie, though both tracks are refilled and just the first had run
  // dry.
  EXPECT_EQ(v->playback->sound_skips, 1u);
  EXPECT_EQ(v->playback->outputs[0].underrun, 0);
  // Both tracks restarted behind the prefill's silence.
  for (int t = 0; t < 2; ++t) {
    const Capture &c = captures_[t];
    const size_t before = t ? before1 : before0;
    ASSERT_GT(c.bytes.size(), before);
    EXPECT_GE(v->playback->outputs[t].prefill, 1000u);
    const size_t zeros = size_t(std::count(c.bytes.begin() + long(before), c.bytes.end(), 0));
    // Half the prefill is asked for, not all of it, because the count covers only what has reached
    // the output so far.
    EXPECT_GT(zeros, v->playback->outputs[t].prefill / 2) << t;
    EXPECT_EQ(c.unlocked_calls, 0);
  }
  VexoClose(v);
}

TEST_F(MovieOpenTest, TrackSelection) {
  FixtureOptions o;
  o.frames = 3;
  // The order in the file differs from the ids: id 7 is track 0, id 0 is track 1 and id 9 is track
  // 2. The expected lists hold these track numbers, not ids.
  o.tracks = {{kStereo22k, 7}, {kMonoDct11k, 0}, {22050 | 0x40000000u, 9} /* no coder */};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  struct Case {
    std::vector<uint32_t> ids;
    bool use_list;
    std::vector<uint32_t> opened;
  } cases[] = {
      {{}, false, {1}},             // without a list: the track with id 0
      {{7}, true, {0}},
      {{7, 7}, true, {0, 0}},       // one id twice: two outputs of one track
      {{42}, true, {}},             // unknown id: none
      {{9, 0}, true, {1}},          // a track without decodable sound is dropped
      {{0, 7}, true, {1, 0}},       // in the list's order
  };
  for (const Case &c : cases) {
    if (!c.ids.empty()) VexoSetTrackList(c.ids.data(), uint32_t(c.ids.size()));
    Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), c.use_list ? VEXO_OPEN_TRACK_LIST : 0);
    ASSERT_NE(v, nullptr);
    // Only the first opened_count entries are read. An unknown id leaves the list empty without
    // failing the open.
    std::vector<uint32_t> opened(v->opened_tracks, v->opened_tracks + v->playback->opened_count);
    EXPECT_EQ(opened, c.opened);
    VexoClose(v);
    // The list is used once: the next open selects id 0 again.
    v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), VEXO_OPEN_TRACK_LIST);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->playback->opened_count, 1u);
    EXPECT_EQ(v->opened_tracks[0], 1u);
    VexoClose(v);
  }
}

TEST_F(MovieOpenTest, LargeMoviesReadThroughTheRingAndSmallOnesPreload) {
  FixtureOptions o;
  o.width = 160;
  o.height = 120;
  o.frames = 90;
  // At 160x120 a raw frame is about 160 * 120 * 3 / 2 = 28800 bytes, so the movie is large enough
  // not to be preloaded by default.
  o.raw_blocks = true;  // about 29 KB a frame: a second is a third of the movie
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  const std::string path = File(m.bytes);
  Vexo *v = VexoOpen(path.c_str(), 0);
  ASSERT_NE(v, nullptr) << VexoLastError();
  g_vexo = v;
  // No image and a ring with a size mean that frames are read from the file as they are needed.
  EXPECT_EQ(v->image, nullptr);
  EXPECT_GT(v->ring_size, 0u);
  EXPECT_FALSE(v->flags & VEXO_OPEN_PRELOAD);
  PlayAndCheck(v, m, o);
  VexoClose(v);
  g_vexo = nullptr;
  // A stored read-ahead size of nine tenths of the movie preloads it.
  VexoSetReadBufferSize(int32_t(m.bytes.size() * 9 / 10 + 1));
  v = VexoOpen(path.c_str(), VEXO_OPEN_READ_SIZE);
  ASSERT_NE(v, nullptr);
  g_vexo = v;
  EXPECT_NE(v->image, nullptr);
  EXPECT_TRUE(v->flags & VEXO_OPEN_PRELOAD);
  PlayAndCheck(v, m, o);
  VexoClose(v);
  g_vexo = nullptr;
  // A small movie is always preloaded.
  FixtureOptions small;
  small.frames = 3;
  const FixtureMovie s = kyrtest::MakeFixtureMovie(small);
  // Guards the case itself: if the fixture grew past this size, the test would no longer be about
  // a small movie.
  ASSERT_LT(s.bytes.size(), 18000u);
  const std::string small_path = File(s.bytes);
  v = VexoOpen(small_path.c_str(), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->flags & VEXO_OPEN_PRELOAD);
  VexoClose(v);
}

TEST_F(MovieOpenTest, OneShotSettingsAreConsumed) {
  FixtureOptions o;
  o.frames = 3;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  VexoSetFrameRate(60, 1);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);  // not asked for: kept
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->rate_numerator, 30u);
  VexoClose(v);
  // The rate stored before the previous open is still waiting, because that open didn't carry the
  // override flag; this one takes it.
  v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), VEXO_OPEN_RATE_OVERRIDE);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->rate_numerator, 60u);
  EXPECT_EQ(v->playback->outputs[0].rate, 0u);  // the fake keeps no rate; see the opener
  VexoClose(v);
  v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), VEXO_OPEN_RATE_OVERRIDE);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->rate_numerator, 30u);  // used up
  VexoClose(v);
}

}  // namespace

namespace {

int32_t OpenWideChunk(VexoSoundOutput *o, uint32_t r, uint32_t b, uint32_t c, uint32_t f, Vexo *v) {
  const int32_t ok = Open(o, r, b, c, f, v);
  o->chunk = 16384;  // more than a frame's sound: more than the packet-sized ring
  return ok;
}
VexoSoundOpener WideChunkProvider(uintptr_t) { return OpenWideChunk; }

TEST_F(MovieOpenTest, ARingSmallerThanTheOutputsChunkStillSounds) {
  kyr::ResetSoundProvider();
  VexoSetSoundOutput(WideChunkProvider, 0);
  FixtureOptions o;
  o.frames = 60;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
  ASSERT_NE(v, nullptr);
  g_vexo = v;
  // The ring must hold more than one chunk, since it has to gather a whole chunk before the output
  // can be fed.
  EXPECT_GT(v->playback->outputs[0].ring_size, v->playback->outputs[0].chunk);
  // At 30 frames a second the last three quarters of a second are 22 frames, so they begin near
  // frame 38 of 60. Stopping after 20 shows that ordinary playing feeds the output.
  for (int f = 0; f < 20; ++f) {  // well before the last three quarters of a second
    VexoDecodeFrame(v);
    VexoAdvanceFrame(v);
  }
  EXPECT_GT(captures_[0].bytes.size(), 0u);
  const std::vector<uint8_t> pcm = kyrtest::FixturePCM(m, o, 0);
  // Sound still in the ring is not counted; what has come out must match the packets from their
  // first byte.
  EXPECT_TRUE(std::equal(captures_[0].bytes.begin(), captures_[0].bytes.end(), pcm.begin()));
  VexoClose(v);
  g_vexo = nullptr;
}

}  // namespace

namespace {

// A reader (the default one underneath) and a sound output that throw at
// one chosen step of the open.
enum class Throw { kNothing, kConstructor, kConstructorOutOfMemory, kAfterOpening, kHeaderRead, kTableRead,
                   kFrameRead, kSoundOpen };
Throw g_throw = Throw::kNothing;
int g_reads = 0, g_closes = 0;
// The default reader's functions, saved at each open so that the wrappers can pass calls on. One
// set is kept, so one wrapped reader can be in use at a time.
VexoReadAtFn g_read_at = nullptr;
VexoReadFrameFn g_read_frame = nullptr;
VexoCloseFn g_close = nullptr;

uint32_t ThrowingReadAt(VexoReader *r, int64_t offset, void *dest, uint32_t bytes) {
  ++g_reads;
  // Reads are told apart by number: the first after g_reads is reset fetches the header, the
  // second the table. The throw comes before the call is passed on.
  if ((g_reads == 1 && g_throw == Throw::kHeaderRead) || (g_reads == 2 && g_throw == Throw::kTableRead))
    throw std::runtime_error("read");
  return g_read_at(r, offset, dest, bytes);
}
uint32_t ThrowingReadFrame(VexoReader *r, int32_t frame, int64_t offset, void *dest, uint32_t bytes) {
  // An int, like the string thrown after opening, isn't a std::exception, so the open must catch
  // more than that type.
  if (g_throw == Throw::kFrameRead) throw 7;
  return g_read_frame(r, frame, offset, dest, bytes);
}
void CountingClose(VexoReader *r) {
  ++g_closes;
  g_close(r);
}
int32_t ThrowingReader(VexoReader *r, const void *source, uint32_t flags) {
  // Thrown before the default reader opens, so there is nothing to close and the expected count is
  // 0.
  if (g_throw == Throw::kConstructor) throw std::logic_error("constructor");
  if (g_throw == Throw::kConstructorOutOfMemory) throw std::bad_alloc();
  if (!VexoReaderOpen(r, source, flags)) return 0;
  g_read_at = r->ReadAt;
  g_read_frame = r->ReadFrame;
  g_close = r->Close;
  r->ReadAt = ThrowingReadAt;
  r->ReadFrame = ThrowingReadFrame;
  // The counting Close is in place before the late throw below, so a reader that opened and then
  // threw is still seen to be closed once.
  r->Close = CountingClose;
  if (g_throw == Throw::kAfterOpening) throw "after opening";
  return 1;
}
int32_t ThrowingOpen(VexoSoundOutput *o, uint32_t r, uint32_t b, uint32_t c, uint32_t f, Vexo *v) {
  if (g_throw == Throw::kSoundOpen) throw std::runtime_error("sound");
  return Open(o, r, b, c, f, v);
}
VexoSoundOpener ThrowingProvider(uintptr_t) { return ThrowingOpen; }

// Whatever a caller's reader or sound output throws, the open answers null
// with a reason and keeps nothing open (the sanitizer build reports leaks).
TEST_F(MovieOpenTest, ExceptionsFailTheOpenAndReleaseEverything) {
  kyr::ResetSoundProvider();
  VexoSetSoundOutput(ThrowingProvider, 0);
  FixtureOptions o;
  o.frames = 3;
  o.tracks = {{kStereo22k, 0}};
  const FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  const std::string path = File(m.bytes);
  struct Case {
    const char *name;
    Throw step;
    bool from_memory;
    const char *text;
    int closes;
  } cases[] = {
      {"constructor", Throw::kConstructor, false, "Error opening file.", 0},
      {"constructor out of memory", Throw::kConstructorOutOfMemory, false, "Out of memory.", 0},
      {"constructor after opening", Throw::kAfterOpening, false, "Error opening file.", 1},
      {"header read", Throw::kHeaderRead, false, "Error opening file.", 1},
      {"table read", Throw::kTableRead, false, "Error opening file.", 1},
      {"frame read", Throw::kFrameRead, false, "Error opening file.", 1},
      {"sound output", Throw::kSoundOpen, false, "Error opening file.", 1},
      {"sound output, from memory", Throw::kSoundOpen, true, "Error opening file.", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_throw = c.step;
    // Both counters start again for each case, because ThrowingReadAt picks its step by the number
    // of reads.
    g_reads = g_closes = 0;
    VexoSetReader(ThrowingReader);
    // The memory case never goes through the wrapped reader, so its expected count of closes is 0
    // even though the sound output throws.
    Vexo *v = c.from_memory ? VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0)
                            : VexoOpen(path.c_str(), VEXO_OPEN_CUSTOM_READER);
    EXPECT_EQ(v, nullptr);
    EXPECT_STREQ(VexoLastError(), c.text);
    EXPECT_EQ(g_closes, c.closes);
    // Nothing of the failed open is left behind: the next one plays.
    g_throw = Throw::kNothing;
    VexoSetReader(ThrowingReader);
    v = VexoOpen(path.c_str(), VEXO_OPEN_CUSTOM_READER);
    ASSERT_NE(v, nullptr) << VexoLastError();
    EXPECT_EQ(v->ring, nullptr);  // preloaded
    EXPECT_EQ(v->playback->opened_count, 1u);
    EXPECT_EQ(VexoDecodeFrame(v), 0);
    // The successful open has already counted a close, so the counter is cleared to show what
    // VexoClose adds.
    g_closes = 0;
    VexoClose(v);
    EXPECT_EQ(g_closes, 0);  // the preloading open closed the reader already
  }
  g_throw = Throw::kNothing;
}

}  // namespace
