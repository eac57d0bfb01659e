// The secondary-buffer output on the fake device: sizes, pre-fill, the
// stream in order behind the play cursor, stalls, distrusted readings,
// stop and rewind, pause, the bounded polls, volume and pan.
#include "tests/player/sound_fixture.h"

#include "platform/sdl/audio/secondary_buffer.h"

namespace kyrtest {
namespace {

using kyr::sound::ComputeDSoundSizes;
using kyr::sound::DSoundSizes;
using kyr::sound::DSoundView;
using kyr::sound::InspectDSound;

// The core's ring for a test stream: for 8-bit outputs the high bytes avoid
// the silence value once converted.
std::vector<uint8_t> Stream(uint32_t bits, uint32_t ring_bytes, uint16_t first = 1) {
  // For 16-bit output the ring is the sound itself, two bytes a sample, so ring_bytes / 2 samples
  // fill it.
  if (bits == 16) return Ramp16(ring_bytes / 2, first);
  std::vector<uint8_t> ring(ring_bytes);
  // The high byte runs from 1 to 255 and is never 0. Once 128 is added it can never be 0x80, the
  // 8-bit silence, so AfterSilence cannot mistake sound for silence. With first = 1 the first high
  // byte is 2, heard as 130.
  for (uint32_t i = 0; i + 1 < ring_bytes; i += 2) ring[i + 1] = static_cast<uint8_t>((i / 2 + first) % 255 + 1);
  return ring;
}

// What the output receives for a ring: 16-bit as it is, 8-bit as high bytes
// plus 128.
std::vector<uint8_t> AsOutput(uint32_t bits, const std::vector<uint8_t> &ring) {
  if (bits == 16) return ring;
  std::vector<uint8_t> out(ring.size() / 2);
  // The high byte of a little-endian sample is the odd one, and the sum wraps in 8 bits: 0x70
  // becomes 0xF0 and 0x90 becomes 0x10.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(ring[2 * i + 1] + 128);
  return out;
}

// The third argument is a byte count, not an end position. Both ends are clamped, so a start past
// the end gives an empty vector, and callers pass a whole size to mean "up to the end".
std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t from, size_t bytes) {
  from = std::min(from, v.size());
  return std::vector<uint8_t>(v.begin() + from, v.begin() + std::min(v.size(), from + bytes));
}

class DSoundOutputTest : public SoundOutputTest {
 protected:
  // Opens the track under test into out and gives it a new feeder. A failed ASSERT here returns
  // only from this helper, not from the test that called it.
  void Open(uint32_t rate, uint32_t bits, uint32_t channels) {
    ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
    ASSERT_EQ(VexoDSoundOpen(&out, rate, bits, channels, 0, &movie), 1);
    feeder = std::make_unique<CoreFeeder>(&out, &task_lock);
    pull_per_sleep = 512;
  }
  void TearDown() override {
    // out starts zeroed, so Close is null in a test that never opened it. The subsystem count is
    // read after the close, since an open track holds the subsystem.
    if (out.Close) out.Close(&out);
    EXPECT_EQ(backend.subsystem_holds(), 0);
    SoundOutputTest::TearDown();
  }
  // Returns a snapshot: call it again after each step that may move a cursor or change the state.
  DSoundView View() {
    DSoundView view{};
    EXPECT_TRUE(InspectDSound(&out, &view));
    return view;
  }
  // Fills the whole pre-fill from the ring and starts playback.
  void Prefill(const std::vector<uint8_t> &ring) {
    feeder->Add(ring);
    // The end region is set for this one pass only. A sound that stops just short of the pre-fill,
    // such as 5880 bytes for 5884, must still start playback.
    feeder->SetEndRegion(true);
    feeder->Feed();
    feeder->SetEndRegion(false);
    ASSERT_TRUE(View().playing);
  }
  // Plays ms of sound in steps of 10 ms, feeding after each step.
  void Play(uint32_t ms, bool feed = true) {
    // Bytes in 10 ms, cut down to whole sample frames so that a pull never splits one. At
    // 22050/16/2 this is 882 bytes, less 882 % 4 = 2, so 880.
    uint32_t step = out.rate * out.bits / 8 * out.channels / 100;
    step -= step % (out.bits / 8 * out.channels);
    for (uint32_t t = 0; t < ms; t += 10) {
      timer.Advance(10);
      Device().Pull(step);
      // With feed false the device moves on while nothing new is written, which is how the tests
      // make a stall.
      if (feed) FeedChecked();
    }
  }
  // A feeding pass that checks that nothing was written within 1 KB of the
  // play cursor.
  void FeedChecked() {
    DSoundView before = View();
    feeder->Feed();
    DSoundView after = View();
    // The checks mean something only when this pass wrote and the buffer is still playing. An
    // unchanged write position counts as no write.
    if (after.playing && after.write_position != before.write_position) {
      // The distance ahead from the write position to the play cursor, round the ring. Adding
      // buffer_size first keeps the unsigned difference from going below zero: with a buffer of
      // 53248, play at 4000 and write at 50000, it is 7248.
      uint32_t clear =
          (after.device_play_cursor + after.buffer_size - after.write_position) % after.buffer_size;
      EXPECT_GE(clear, 1024u) << "write position " << after.write_position;
      // Everything written since lies behind the device's write cursor.
      uint32_t written = (after.write_position + after.buffer_size - before.write_position) % after.buffer_size;
      uint32_t room = (after.device_write_cursor + after.buffer_size - before.write_position) % after.buffer_size;
      // A room of 0 means that the old write position and the device's write cursor coincide,
      // which is read as the whole buffer being free.
      EXPECT_LE(written, room == 0 ? after.buffer_size : room);
      // Counted so that a test can prove that these checks really ran; without it a feeder that
      // never wrote would pass.
      ++checked_writes;
    }
  }

  VexoSoundOutput out{};
  std::unique_ptr<CoreFeeder> feeder;
  uint32_t checked_writes = 0;
};

// One format and movie length with the sizes expected for them. In the table fill_limit is nine
// tenths of the buffer, rounded down: 53248 gives 47923. chunk counts bytes of the core's 16-bit
// ring, so for 8-bit output it is twice write_chunk: 768 gives 1536.
struct SizeCase {
  const char *name;
  uint32_t rate, bits, channels;
  uint32_t frames, numerator, denominator;
  uint32_t buffer_size, write_chunk, fill_limit, prefill, chunk;
};

// Checks the size computation by itself and then the same sizes in an opened track. 3000 frames at
// 30 a second are 100 seconds of sound, so there the pre-fill is capped at the buffer size.
TEST_F(DSoundOutputTest, SizeTable) {
  const SizeCase cases[] = {
      {"44100/16/2", 44100, 16, 2, 3000, 30, 1, 106496, 8960, 95846, 106496, 8960},
      {"22050/16/2", 22050, 16, 2, 3000, 30, 1, 53248, 4608, 47923, 53248, 4608},
      {"11025/8/1", 11025, 8, 1, 3000, 30, 1, 7168, 768, 6451, 7168, 1536},
      // 5885.88 bytes a frame: the pre-fill is whole sample frames.
      {"one frame at 30000/1001", 44100, 16, 2, 1, 30000, 1001, 106496, 8960, 95846, 5884, 8960},
      {"rate 0: one write chunk", 44100, 16, 2, 3000, 0, 1, 106496, 8960, 95846, 8960, 8960},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.name);
    movie.frames = c.frames;
    movie.rate_numerator = c.numerator;
    movie.rate_denominator = c.denominator;
    DSoundSizes sizes;
    ASSERT_TRUE(ComputeDSoundSizes(c.rate, c.bits, c.channels, &movie, &sizes));
    EXPECT_EQ(sizes.buffer_size, c.buffer_size);
    EXPECT_EQ(sizes.write_chunk, c.write_chunk);
    EXPECT_EQ(sizes.fill_limit, c.fill_limit);
    EXPECT_EQ(sizes.prefill, c.prefill);
    EXPECT_EQ(sizes.chunk, c.chunk);
    ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
    VexoSoundOutput opened{};
    ASSERT_EQ(VexoDSoundOpen(&opened, c.rate, c.bits, c.channels, 0, &movie), 1);
    DSoundView view{};
    ASSERT_TRUE(InspectDSound(&opened, &view));
    EXPECT_EQ(view.buffer_size, c.buffer_size);
    // On a fresh track lock_size is what must still be written before playback starts, so it
    // equals the whole pre-fill.
    EXPECT_EQ(view.lock_size, c.prefill);
    EXPECT_EQ(opened.chunk, c.chunk);
    EXPECT_EQ(opened.on, 1);
    EXPECT_EQ(opened.SetSpeakers != nullptr && opened.SetSpeakerVolumes != nullptr, true);
    opened.Close(&opened);
  }
  VexoSoundOutput refused{};
  // A rate of 0, five channels and a device that fails to open are each refused with 0, and the
  // refused track keeps a null output_state.
  EXPECT_EQ(VexoDSoundOpen(&refused, 0, 16, 2, 0, &movie), 0);
  EXPECT_EQ(VexoDSoundOpen(&refused, 22050, 16, 5, 0, &movie), 0);
  backend.fail_open = true;
  EXPECT_EQ(VexoDSoundOpen(&refused, 22050, 16, 2, 0, &movie), 0);
  EXPECT_EQ(refused.output_state, nullptr);
}

// The provider itself leaves no hold behind. The first open takes one, the second track shares it,
// and only the last close gives it up.
TEST_F(DSoundOutputTest, ProviderHoldsTheSubsystemOnlyWhileTracksAreOpen) {
  backend.fail_startup = true;
  EXPECT_EQ(VexoDSoundProvider(0), nullptr);
  backend.fail_startup = false;
  EXPECT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
  EXPECT_EQ(backend.subsystem_holds(), 0);
  VexoSoundOutput a{}, b{};
  ASSERT_EQ(VexoDSoundOpen(&a, 22050, 16, 2, 0, &movie), 1);
  ASSERT_EQ(VexoDSoundOpen(&b, 11025, 8, 1, 0, &movie), 1);
  EXPECT_EQ(backend.subsystem_holds(), 1);
  EXPECT_EQ(backend.Devices().size(), 2u);  // a device per track
  a.Close(&a);
  EXPECT_EQ(backend.subsystem_holds(), 1);
  b.Close(&b);
  EXPECT_EQ(backend.subsystem_holds(), 0);
  // A subsystem the caller holds is never started or stopped here.
  EXPECT_EQ(VexoDSoundProvider(0x1234), &VexoDSoundOpen);
  ASSERT_EQ(VexoDSoundOpen(&a, 22050, 16, 2, 0, &movie), 1);
  EXPECT_EQ(backend.subsystem_holds(), 0);
  a.Close(&a);
}

TEST_F(DSoundOutputTest, NothingReachesTheDeviceBeforeThePrefill) {
  Open(22050, 16, 2);
  std::vector<uint8_t> ring = Stream(16, 53248 + 20000);
  feeder->Add(Slice(ring, 0, 40000));
  feeder->Feed();
  DSoundView view = View();
  EXPECT_FALSE(view.playing);
  // 13248 bytes of the pre-fill are still missing, so playback must not have started.
  EXPECT_EQ(view.lock_size, 53248u - 40000);
  EXPECT_EQ(out.Ready(&out), 1);  // pre-filling takes whatever comes
  EXPECT_TRUE(AllSilence(Device().Pull(8192), 0));
  // The count is larger than what is left, and Slice clamps it to the remaining bytes.
  feeder->Add(Slice(ring, 40000, ring.size()));
  feeder->Feed();
  EXPECT_TRUE(View().playing);
  EXPECT_EQ(View().lock_size, 0u);
  std::vector<uint8_t> heard = AfterSilence(Device().Taken(), 0);
  EXPECT_EQ(heard, Slice(ring, 0, heard.size()));
  // Two empty vectors compare equal, so the comparison above proves something only if sound was
  // heard.
  EXPECT_FALSE(heard.empty());
}

TEST_F(DSoundOutputTest, TheStreamArrivesInOrderBehindThePlayCursor) {
  const uint32_t formats[][3] = {{22050, 16, 2}, {11025, 8, 1}, {11025, 16, 1}, {8000, 8, 2}};
  for (const auto &f : formats) {
    SCOPED_TRACE(f[0] * 100 + f[1] * 10 + f[2]);
    Open(f[0], f[1], f[2]);
    // The core's ring holds 16-bit samples for 8-bit outputs too, hence the fixed 2 in place of
    // the output's bits.
    uint32_t ring_per_second = f[0] * 2 * f[2];
    // Four seconds of sound cover the three seconds played and what the buffer holds ahead, about
    // 0.6 s at 22050/16/2, so an underrun cannot come from a lack of data.
    std::vector<uint8_t> ring = Stream(f[1], ring_per_second * 4);
    feeder->Add(ring);
    feeder->Feed();
    ASSERT_TRUE(View().playing);
    Play(3000);
    EXPECT_EQ(out.underrun, 0);
    EXPECT_EQ(feeder->split_locks, 0u);
    EXPECT_GT(checked_writes, 30u);
    std::vector<uint8_t> expected = AsOutput(f[1], ring);
    std::vector<uint8_t> heard = AfterSilence(Device().Taken(), f[1] == 8 ? 0x80 : 0);
    EXPECT_GT(heard.size(), expected.size() / 2);
    EXPECT_TRUE(heard == Slice(expected, 0, heard.size()));
    // The next format opens into the same out, so this track has to be closed first. The write
    // count restarts too, so that each format must reach the bound by itself.
    out.Close(&out);
    checked_writes = 0;
  }
}

TEST_F(DSoundOutputTest, ShortMovieStartsOnceAllItsSoundIsWritten) {
  movie.frames = 1;
  movie.rate_numerator = 30000;
  movie.rate_denominator = 1001;
  Open(44100, 16, 2);
  EXPECT_EQ(View().prefill, 5884u);
  // The real sound ends a little short of the computed 5884 bytes.
  std::vector<uint8_t> sound = Ramp16(5880 / 2);
  Prefill(sound);
  // Leading silence is dropped, so the first byte compared is the first byte of the sound.
  std::vector<uint8_t> heard = AfterSilence(Device().Taken(), 0);
  EXPECT_EQ(heard, Slice(sound, 0, heard.size()));
}

TEST_F(DSoundOutputTest, AStallGivesTwoChunksOfSilenceAndAnUnderrun) {
  Open(22050, 16, 2);
  std::vector<uint8_t> ring = Stream(16, 53248 + 88200);
  feeder->Add(ring);
  feeder->Feed();
  Play(300);
  EXPECT_EQ(out.underrun, 0);
  // The feeder stalls for 600 ms while the device plays on.
  Play(600, false);
  // A new feeder with a ramp from 40000 stands for sound that comes after the stall. The old
  // feeder still has unwritten bytes, which would otherwise come next and hide where the new sound
  // begins.
  std::vector<uint8_t> fresh = Ramp16(20000, 40000);
  CoreFeeder after_stall(&out, &task_lock);
  after_stall.Add(fresh);
  after_stall.Feed();
  EXPECT_EQ(out.underrun, 1);
  // Two write chunks of 4608 bytes at this format. The fresh sound must follow at once, with none
  // of its first bytes lost.
  std::vector<uint8_t> silence = Device().Pull(2 * 4608);
  EXPECT_TRUE(AllSilence(silence, 0));
  std::vector<uint8_t> next = Device().Pull(8000);
  EXPECT_EQ(next, Slice(fresh, 0, next.size()));
}

TEST_F(DSoundOutputTest, TheRefillNeverCutsSoundTheDeviceHasNotPlayed) {
  // 0.3 s at 88200 bytes a second is 26460 bytes, about half of the 53248-byte buffer, so the rest
  // of the buffer is silence.
  movie.frames = 9;  // 0.3 s of sound, and then nothing more comes
  Open(22050, 16, 2);
  std::vector<uint8_t> sound = Stream(16, 26460);
  Prefill(sound);
  // Two seconds take 200 pulls of 880 bytes, 176000 in all, more than three times round the
  // buffer. Sound that was not overwritten would be heard again.
  Play(2000);  // the core keeps asking; the buffer runs empty
  EXPECT_EQ(out.underrun, 1);
  std::vector<uint8_t> heard = AfterSilence(Device().Taken(), 0);
  ASSERT_GE(heard.size(), sound.size());
  EXPECT_EQ(Slice(heard, 0, sound.size()), sound);
  // Silence after it, never the old sound again.
  EXPECT_TRUE(AllSilence(Slice(heard, sound.size(), heard.size()), 0));
}

TEST_F(DSoundOutputTest, ACursorJumpOverHalfTheBufferIsDistrustedOnce) {
  Open(22050, 16, 2);
  feeder->Add(Stream(16, 53248 * 3));
  feeder->Feed();
  Play(200);
  timer.Advance(13);
  // This is 31948 bytes in whole frames, more than half of the buffer (26624). The first Ready
  // after it refuses the reading; after a further small move of 512 bytes Ready accepts again.
  Device().Pull(53248 * 6 / 10 / 4 * 4);
  EXPECT_EQ(out.Ready(&out), 0);
  timer.Advance(13);
  Device().Pull(512);
  EXPECT_EQ(out.Ready(&out), 1);
}

TEST_F(DSoundOutputTest, OnOffRewindsAndSilences) {
  movie.frames = 9;  // 0.3 s of sound: half the buffer
  Open(22050, 16, 2);
  ASSERT_EQ(View().prefill, 26460u);
  Prefill(Stream(16, 26460));
  Play(100, false);
  EXPECT_EQ(out.OnOff(&out, 0), 0);
  EXPECT_EQ(out.Ready(&out), 0);
  EXPECT_TRUE(AllSilence(Device().Pull(4096), 0));
  // Switching off twice is allowed and still reports 0.
  EXPECT_EQ(out.OnOff(&out, 0), 0);
  EXPECT_EQ(out.OnOff(&out, 1), 1);
  DSoundView view = View();
  EXPECT_FALSE(view.playing);
  // Switching on does not resume: the track starts over at position 0, silent, and waits for a
  // full pre-fill.
  EXPECT_EQ(view.write_position, 0u);
  EXPECT_EQ(view.lock_size, 26460u);
  EXPECT_TRUE(AllSilence(Device().Pull(4096), 0));
  // Marks where the second run begins in the record of all the bytes the device has taken.
  size_t before = Device().Taken().size();
  // The second ramp starts at 30000 and the first at 1, so leftover old sound would show in the
  // comparison.
  std::vector<uint8_t> second = Stream(16, 26460, 30000);
  // The new feeder begins with an empty ring, so only the second sound can be written.
  feeder = std::make_unique<CoreFeeder>(&out, &task_lock);
  Prefill(second);
  Device().Pull(53248);
  // One whole loop from position 0: the new sound, then the silence that
  // replaced the old.
  std::vector<uint8_t> loop = Slice(Device().Taken(), before, 53248);
  EXPECT_EQ(Slice(loop, 0, 26460), second);
  EXPECT_TRUE(AllSilence(Slice(loop, 26460, 53248), 0));
}

TEST_F(DSoundOutputTest, PauseStopsTheBufferAndResumesWhereItWas) {
  Open(22050, 16, 2);
  std::vector<uint8_t> ring = Stream(16, 88200 * 3);
  feeder->Add(ring);
  feeder->Feed();
  Play(200);
  // Taken before the pause, this is the point in the stream where the silence must begin and the
  // sound must later go on.
  size_t heard_before = AfterSilence(Device().Taken(), 0).size();
  out.Pause(&out, 1);
  EXPECT_EQ(out.Ready(&out), 0);
  // Bytes pulled during the pause are recorded as well, so these 4000 silent bytes sit in the
  // middle of the record checked below.
  EXPECT_TRUE(AllSilence(Device().Pull(4000), 0));
  timer.Advance(700);  // a long pause is not a stall
  out.Pause(&out, 0);
  Play(300);
  EXPECT_EQ(out.underrun, 0);
  std::vector<uint8_t> heard = AfterSilence(Device().Taken(), 0);
  EXPECT_EQ(Slice(heard, 0, heard_before), Slice(ring, 0, heard_before));
  EXPECT_TRUE(AllSilence(Slice(heard, heard_before, 4000), 0));
  // After the gap the stream goes on from the very byte where it stopped: nothing is skipped or
  // repeated.
  std::vector<uint8_t> rest = Slice(heard, heard_before + 4000, heard.size());
  EXPECT_EQ(rest, Slice(ring, heard_before, rest.size()));
}

TEST_F(DSoundOutputTest, AFrozenDeviceCannotHangThePlayer) {
  Open(22050, 16, 2);
  // This has to come after Open, which sets it to 512.
  pull_per_sleep = 0;  // the device never takes a byte
  uint32_t start = KYRTimerRead();
  // Eight bytes more than the pre-fill, enough to complete it and so to reach the wait for the
  // device to start moving.
  feeder->Add(Stream(16, 53248 + 8));
  feeder->Feed();  // the pre-fill completes and playback is started
  EXPECT_TRUE(View().playing);
  uint32_t waited = KYRTimerRead() - start;
  // The wait must last its full limit, since the device never moves, but end within 2 ms after it.
  EXPECT_GE(waited, kyr::sound::kPollGiveUpMs);
  EXPECT_LE(waited, kyr::sound::kPollGiveUpMs + 2);
  EXPECT_LE(sleeps.load(), kyr::sound::kPollGiveUpMs + 2);
  // Started, then started again each time 50 ms passed without a move.
  EXPECT_EQ(View().play_calls, 1u + kyr::sound::kPollGiveUpMs / (kyr::sound::kReplayAfterMs + 1));
  out.Pause(&out, 1);
  // Reset after the pause, so that only the sleeps of the resume are counted against the limit.
  sleeps = 0;
  out.Pause(&out, 0);
  EXPECT_LE(sleeps.load(), kyr::sound::kPollGiveUpMs + 2);
  EXPECT_EQ(out.OnOff(&out, 0), 0);
}

TEST_F(DSoundOutputTest, CursorReadingsOfAJumpingDeviceAreBounded) {
  // Moves 4096 bytes at each read, so no two readings are close to each other and the poll can end
  // only by giving up.
  struct Jumping {
    uint32_t position = 0;
    static void Read(void *self, uint32_t *play, uint32_t *write) {
      auto *j = static_cast<Jumping *>(self);
      j->position += 4096;
      *play = j->position;
      *write = j->position + 512;
    }
  } jumping;
  uint32_t play = 0, write = 0;
  kyr::sound::ReadSteadyCursors(&Jumping::Read, &jumping, &play, &write);
  // After giving up, the caller gets the last reading, not zeros or an older one.
  EXPECT_EQ(play, jumping.position);
  EXPECT_GE(sleeps.load(), kyr::sound::kPollGiveUpMs - 1);
  EXPECT_LE(sleeps.load(), kyr::sound::kPollGiveUpMs + 1);

  struct Steady {
    uint32_t reads = 0;
    static void Read(void *self, uint32_t *play, uint32_t *write) {
      auto *s = static_cast<Steady *>(self);
      ++s->reads;
      *play = 1000 + s->reads;  // moves a little between the reads
      *write = 2000 + s->reads;
    }
  } steady;
  sleeps = 0;
  kyr::sound::ReadSteadyCursors(&Steady::Read, &steady, &play, &write);
  // Small moves count as steady: three reads are enough, the third one is returned (1000 + 3), and
  // there is no sleep.
  EXPECT_EQ(steady.reads, 3u);
  EXPECT_EQ(play, 1003u);
  EXPECT_EQ(sleeps.load(), 0u);
}

TEST_F(DSoundOutputTest, VolumeAndPanInHundredthsOfADecibel) {
  struct Conversion {
    uint32_t value;
    int32_t volume;
  };
  // Full volume starts at 0x7fff and anything above it is clamped to 0. Each halving takes off
  // about 10 decibels (-1003, then -2007), and both 1 and 0 give the floor of -10000.
  const Conversion volumes[] = {{0x7fff, 0}, {0xffff, 0}, {1, -10000}, {0, -10000},
                                {0x4000, -1003}, {0x2000, -2007}};
  for (const Conversion &c : volumes) EXPECT_EQ(kyr::sound::DSoundVolumeHundredths(c.value), c.volume);
  // Linear on both sides of the centre: a quarter of the range, 0x4000, gives -5000. 0x7fff and
  // 0x8000 are both the exact centre, and values above 0x10000 are clamped.
  const Conversion pans[] = {{0, -10000}, {0x4000, -5000}, {0x7fff, 0}, {0x8000, 0},
                             {0xc000, 5000}, {0x10000, 10000}, {0x20000, 10000}};
  for (const Conversion &c : pans) EXPECT_EQ(kyr::sound::DSoundPanHundredths(c.value), c.volume);
}

TEST_F(DSoundOutputTest, VolumeAndPanOnSixteenBitSamples) {
  Open(22050, 16, 2);
  std::vector<uint8_t> frames;
  // Little-endian 0x4E20 is 20000 and 0xB1E0 is -20000. The same frame fills the ring, so any four
  // bytes pulled on a frame boundary are a left and a right sample, wherever the device has got
  // to.
  for (int i = 0; i < 53248 / 4; ++i) frames.insert(frames.end(), {0x20, 0x4e, 0xe0, 0xb1});
  Prefill(frames);  // the whole ring: 20000 left, -20000 right
  struct Case {
    uint32_t volume, pan;
    int16_t left, right;
  };
  // A gain of h hundredths of a decibel multiplies by 10^(h / 2000). Volume 0x4000 is -1003, and
  // 20000 * 0.315 = 6303. Pan above the centre lowers the left side and below it the right: 0xc000
  // is 5000, and 20000 * 0.00316 = 63.
  const Case cases[] = {{0x7fff, 0x7fff, 20000, -20000}, {0x4000, 0x7fff, 6303, -6303},
                        {0x7fff, 0xc000, 63, -20000},    {0x7fff, 0x4000, 20000, -63},
                        {0x7fff, 0, 20000, 0},           {0x7fff, 0x10000, 0, -20000},
                        {0, 0x8000, 0, 0},               {0x2000, 0x8000, 1984, -1984}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume * 0x100000 + c.pan);
    out.SetVolume(&out, c.volume);
    out.SetPan(&out, c.pan);
    std::vector<uint8_t> sample = Device().Pull(4);
    int16_t left, right;
    std::memcpy(&left, &sample[0], 2);
    std::memcpy(&right, &sample[2], 2);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
  }
}

TEST_F(DSoundOutputTest, VolumeOnEightBitSamples) {
  Open(11025, 8, 1);
  std::vector<uint8_t> ring;  // the core's 0x7000 and -0x7000: 0xF0 and 0x10
  // Each round adds two 16-bit samples, which become two output bytes, so 7168 / 2 rounds fill the
  // 7168-byte buffer.
  for (int i = 0; i < 7168 / 2; ++i) ring.insert(ring.end(), {0x00, 0x70, 0x00, 0x90});
  Prefill(ring);
  struct Case {
    uint32_t volume;
    uint8_t high, low;
  };
  // The gain acts on the distance from 128, not on the byte: at 0x4000, 240 is 112 above, 112 *
  // 0.315 = 35, giving 163, and 16 gives 93 in the same way.
  const Case cases[] = {{0x7fff, 240, 16}, {0x4000, 163, 93}, {0x2000, 139, 117}, {1, 128, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume);
    out.SetVolume(&out, c.volume);
    out.SetPan(&out, 0);  // mono takes no pan
    std::vector<uint8_t> sample = Device().Pull(2);
    EXPECT_EQ(sample[0], c.high);
    EXPECT_EQ(sample[1], c.low);
  }
}

TEST_F(DSoundOutputTest, SpeakerListsAreKeptAtMostEight) {
  Open(22050, 16, 2);
  const uint32_t ids[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A list that is too long is accepted and cut to its first eight entries, not refused.
  EXPECT_EQ(out.SetSpeakers(&out, 10, ids), 1);
  EXPECT_EQ(View().speaker_count, 8u);
  const int32_t volumes[3] = {0x7fff, 0x4000, 0};
  EXPECT_EQ(out.SetSpeakerVolumes(&out, 3, ids, volumes), 1);
  DSoundView view = View();
  EXPECT_EQ(view.speaker_volume_count, 3u);
  // The volumes are kept in hundredths of a decibel, converted in the same way as the track's own
  // volume.
  EXPECT_EQ(view.speaker_volumes[0], 0);
  EXPECT_EQ(view.speaker_volumes[1], -1003);
  EXPECT_EQ(view.speaker_volumes[2], -10000);
  EXPECT_EQ(out.SetSpeakers(&out, 2, nullptr), 0);
}

TEST_F(DSoundOutputTest, SecondaryBufferLocksWrapIntoTwoParts) {
  kyr::audio::Format format{22050, 16, 2};
  auto buffer = kyr::audio::SecondaryBuffer::Create(format, 4096);
  ASSERT_NE(buffer, nullptr);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  // 2048 bytes from 3072 in a 4096-byte ring: 1024 up to the end and 1024 from the start.
  ASSERT_TRUE(buffer->Lock(3072, 2048, &p1, &n1, &p2, &n2));
  EXPECT_EQ(n1, 1024u);
  EXPECT_EQ(n2, 1024u);
  // The same four variables are passed and then used below, so the test relies on a refused lock
  // leaving them as they were.
  EXPECT_FALSE(buffer->Lock(0, 4, &p1, &n1, &p2, &n2));  // one lock at a time
  std::memset(p1, 0x11, n1);
  std::memset(p2, 0x22, n2);
  buffer->Unlock(n1, 512);  // only what was written reaches the ring
  EXPECT_FALSE(buffer->Lock(0, 4097, &p1, &n1, &p2, &n2));
  buffer->Play();
  // One full loop from position 0. The second part shows up first, since it was written at the
  // start of the ring: 512 bytes of 0x22, silence up to 3072, then the 0x11 bytes.
  std::vector<uint8_t> loop = Device().Pull(4096);
  EXPECT_TRUE(AllSilence(Slice(loop, 512, 2560), 0));
  EXPECT_TRUE(std::all_of(loop.begin(), loop.begin() + 512, [](uint8_t b) { return b == 0x22; }));
  EXPECT_TRUE(std::all_of(loop.begin() + 3072, loop.end(), [](uint8_t b) { return b == 0x11; }));
  uint32_t play, write;
  buffer->GetCurrentPosition(&play, &write);
  // The play cursor is where the last block pulled began and the write cursor where it ended. A
  // block of exactly 4096 bytes wraps to 0, so both are 0 here; after 512 more bytes they are 0
  // and 512.
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  Device().Pull(512);
  buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 512u);
  EXPECT_FALSE(buffer->SetFrequency(44100));
}

}  // namespace
}  // namespace kyrtest

namespace kyrtest {
namespace {

// Fails requests above 20000 bytes; null lets smaller ones go on to the normal allocation, as the
// small track below shows.
void *FailLargeBlocks(uint32_t bytes) { return bytes > 20000 ? KYR_ALLOC_FAIL : nullptr; }

// Without memory for the buffers neither output opens, and nothing is left
// open or held.
TEST_F(SoundOutputTest, NoMemoryForTheBuffersDropsTheTrack) {
  // The hook stays in force for every open below until it is taken out again at the end.
  KYRSetMemory(&FailLargeBlocks, nullptr);
  VexoSoundOutput wave{}, dsound{};
  EXPECT_EQ(VexoWaveOpen(&wave, 22050, 16, 2, 0, &movie), 0);
  ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
  EXPECT_EQ(VexoDSoundOpen(&dsound, 22050, 16, 2, 0, &movie), 0);
  VexoSoundOutput small{};  // its buffers still fit
  EXPECT_EQ(VexoWaveOpen(&small, 8000, 8, 1, 0, &movie), 1);
  small.Close(&small);
  KYRSetMemory(nullptr, nullptr);
  EXPECT_EQ(wave.output_state, nullptr);
  EXPECT_EQ(dsound.output_state, nullptr);
  // The two refused tracks left no device behind, and the small one's device went with its Close.
  EXPECT_TRUE(backend.Devices().empty());
  EXPECT_EQ(backend.subsystem_holds(), 0);
}

}  // namespace
}  // namespace kyrtest
