// The wave output on the fake device: sizes, gathering, exact playback of
// the written bytes, running dry, pause, stop and restart, volume and pan.
#include "tests/player/sound_fixture.h"

namespace kyrtest {
namespace {

using kyr::sound::ComputeWaveSizes;
using kyr::sound::InspectWave;
using kyr::sound::WaveSizes;
using kyr::sound::WaveView;

// Owns one output and the feeder that plays the sound core's part. A test calls Open first, since
// View and FeedBuffers need an opened output; TearDown closes the output while the fixture's
// backend is still in place.
class WaveOutputTest : public SoundOutputTest {
 protected:
  void Open(uint32_t rate, uint32_t bits, uint32_t channels) {
    ASSERT_EQ(VexoWaveProvider(1234), &VexoWaveOpen);
    ASSERT_EQ(VexoWaveOpen(&out, rate, bits, channels, 0, &movie), 1);
    feeder = std::make_unique<CoreFeeder>(&out, &task_lock);
  }
  void TearDown() override {
    // Close is null when a test never opened the output, or cleared the slot after closing it
    // itself.
    if (out.Close) out.Close(&out);
    SoundOutputTest::TearDown();
  }
  // Returns a snapshot, so tests call it again after each step rather than keeping an old one.
  WaveView View() {
    WaveView view{};
    EXPECT_TRUE(InspectWave(&out, &view));
    return view;
  }
  // Feeds whole buffers of the ramp, one Ready/Lock/Unlock each.
  void FeedBuffers(std::vector<uint8_t> &sent, uint32_t buffers, uint16_t first) {
    // Ramp16 counts 16-bit samples, hence half the byte count. The feed must take all of it, so
    // that sent stays an exact record of what the device should play.
    uint32_t bytes = View().buffer_bytes;
    std::vector<uint8_t> ramp = Ramp16(buffers * bytes / 2, first);
    feeder->Add(ramp);
    feeder->SetEndRegion(true);  // hands over the last chunk too
    ASSERT_EQ(feeder->Feed(), buffers * bytes);
    feeder->SetEndRegion(false);
    sent.insert(sent.end(), ramp.begin(), ramp.end());
  }

  VexoSoundOutput out{};
  std::unique_ptr<CoreFeeder> feeder;
};

// The movie's length and rate are inputs too, because they bound how much sound there can be; the
// last four values are the expected sizes.
struct SizeCase {
  const char *name;
  uint32_t rate, bits, channels;
  uint32_t frames, numerator, denominator;
  uint32_t buffer_bytes, start_amount, sound_limit, chunk;
};

// The expected buffers fit a sixteenth of a second and the start amounts half a second, rounded up
// to 32 bytes: at 88200 bytes a second, 5512 becomes 5536 and 44100 becomes 44128. The limit is
// the movie's length in bytes, 100 seconds for 3000 frames at 30, and it caps the start amount.
// For 8-bit sound the chunk is twice the buffer, since the core delivers 16-bit samples.
TEST_F(WaveOutputTest, SizeTable) {
  const SizeCase cases[] = {
      {"22050/16/2", 22050, 16, 2, 3000, 30, 1, 5536, 44128, 8820000, 5536},
      {"11025/8/1", 11025, 8, 1, 3000, 30, 1, 704, 5536, 1102500, 1408},
      {"44100/16/2", 44100, 16, 2, 3000, 30, 1, 11040, 88224, 17640000, 11040},
      // 5885.88 bytes a frame: the limit is whole sample frames.
      {"one frame at 30000/1001", 44100, 16, 2, 1, 30000, 1001, 11040, 5884, 5884, 11040},
      {"rate 0: one second", 22050, 16, 2, 3000, 0, 1, 5536, 44128, 88200, 5536},
      {"huge header rates", 44100, 16, 2, 0xffffffffu, 1, 0xffffffffu, 11040, 88224,
       0xfffffffcu, 11040},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.name);
    movie.frames = c.frames;
    movie.rate_numerator = c.numerator;
    movie.rate_denominator = c.denominator;
    WaveSizes sizes;
    ASSERT_TRUE(ComputeWaveSizes(c.rate, c.bits, c.channels, &movie, &sizes));
    EXPECT_EQ(sizes.buffer_bytes, c.buffer_bytes);
    EXPECT_EQ(sizes.start_amount, c.start_amount);
    EXPECT_EQ(sizes.sound_limit, c.sound_limit);
    EXPECT_EQ(sizes.chunk, c.chunk);
    // Opening a real output checks that it adopts the computed sizes. It is closed before the next
    // row, so the device list must be empty after the loop.
    VexoSoundOutput opened{};
    ASSERT_EQ(VexoWaveOpen(&opened, c.rate, c.bits, c.channels, 0, &movie), 1);
    WaveView view{};
    ASSERT_TRUE(InspectWave(&opened, &view));
    EXPECT_EQ(view.start_amount, c.start_amount);
    EXPECT_EQ(opened.chunk, c.chunk);
    EXPECT_EQ(opened.on, 1);
    EXPECT_EQ(opened.latency, 0u);
    EXPECT_EQ(Device().format().rate, c.rate);
    EXPECT_EQ(Device().format().bits, c.bits);
    EXPECT_EQ(Device().format().channels, c.channels);
    opened.Close(&opened);
  }
  EXPECT_TRUE(backend.Devices().empty());
}

TEST_F(WaveOutputTest, RefusesWhatItCannotPlay) {
  // One bad value at a time: rate 0, 12 bits, three channels, no channels. A refusal must leave
  // the slots unset, so Ready is still null.
  const uint32_t formats[][3] = {{0, 16, 2}, {22050, 12, 2}, {22050, 16, 3}, {22050, 16, 0}};
  for (const auto &f : formats) {
    VexoSoundOutput refused{};
    refused.fill = 77;
    EXPECT_EQ(VexoWaveOpen(&refused, f[0], f[1], f[2], 0, &movie), 0);
    EXPECT_EQ(refused.Ready, nullptr);
  }
  backend.fail_open = true;  // no device: nothing leaks, the track is dropped
  VexoSoundOutput refused{};
  EXPECT_EQ(VexoWaveOpen(&refused, 22050, 16, 2, 0, &movie), 0);
  EXPECT_EQ(refused.output_state, nullptr);
  EXPECT_EQ(VexoWaveOpen(nullptr, 22050, 16, 2, 0, &movie), 0);
}

// The start amount is 44128 bytes and a buffer holds 5536. Seven buffers make 38752, so the device
// stays silent and takes nothing; the eighth brings 44288 and playback starts at the first byte.
// The eighth ramp starts at 30000, beyond the 19376 samples before it, so a misplaced buffer would
// show.
TEST_F(WaveOutputTest, GathersTheStartAmountThenPlaysExactlyTheWrittenBytes) {
  Open(22050, 16, 2);
  std::vector<uint8_t> sent;
  FeedBuffers(sent, 7, 1);  // 38752 bytes: short of the start amount
  EXPECT_FALSE(View().playing);
  EXPECT_TRUE(AllSilence(Device().Pull(8192), 0));
  FeedBuffers(sent, 1, 30000);
  EXPECT_TRUE(View().playing);
  // Exactly the written bytes, nothing between them, then silence.
  std::vector<uint8_t> played = Device().Pull(static_cast<uint32_t>(sent.size()));
  EXPECT_EQ(played, sent);
  EXPECT_TRUE(AllSilence(Device().Pull(4096), 0));
}

TEST_F(WaveOutputTest, KeptFedTheDeviceTakesTheStreamInOrder) {
  Open(11025, 16, 1);
  std::vector<uint8_t> sent;
  std::vector<uint8_t> ramp = Ramp16(11025 * 4);  // four seconds
  for (size_t i = 0; i < ramp.size(); i += 1000) {
    std::vector<uint8_t> piece(ramp.begin() + i, ramp.begin() + std::min(ramp.size(), i + 1000));
    feeder->Add(piece);
    feeder->Feed();
    // Each round feeds 1000 bytes and plays 880, so the queue grows slowly and cannot run dry.
    if (View().playing) Device().Pull(880);  // a little slower than it is fed
  }
  feeder->SetEndRegion(true);
  feeder->Feed();
  Device().Pull(11025 * 2 * 4);
  // The length is checked before the resize below, which would pad a short recording with zeros.
  // The ramp's 44100 samples start at 1 and stay below 65536, so none of them is zero and could be
  // mistaken for silence.
  EXPECT_EQ(AfterSilence(Device().Taken(), 0).size() >= ramp.size(), true);
  std::vector<uint8_t> heard = AfterSilence(Device().Taken(), 0);
  heard.resize(ramp.size());
  EXPECT_EQ(heard, ramp);
  // The last pull drained the device, but the flag is raised by Ready, which is not called after
  // that.
  EXPECT_EQ(out.underrun, 0);
}

// The sound ends 4 bytes short of the start amount, so waiting for the full 5884 would leave it
// unheard. Its single, partly filled buffer must start playback and be followed by silence, not by
// the unused rest of the buffer.
TEST_F(WaveOutputTest, ShortMovieStartsOnceAllItsSoundIsQueued) {
  movie.frames = 1;
  movie.rate_numerator = 30000;
  movie.rate_denominator = 1001;
  Open(44100, 16, 2);
  ASSERT_EQ(View().start_amount, 5884u);
  // The real sound ends a little short of the computed 5884 bytes.
  std::vector<uint8_t> sound = Ramp16(5880 / 2);
  feeder->Add(sound);
  feeder->SetEndRegion(true);
  EXPECT_EQ(feeder->Feed(), 5880u);
  EXPECT_TRUE(View().playing);
  std::vector<uint8_t> played = Device().Pull(5880 + 4096);
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + 5880), sound);
  EXPECT_TRUE(AllSilence(std::vector<uint8_t>(played.begin() + 5880, played.end()), 0));
}

TEST_F(WaveOutputTest, RunningDryFlagsAnUnderrunAndGathersAgain) {
  Open(22050, 16, 2);
  std::vector<uint8_t> first;
  FeedBuffers(first, 8, 1);
  EXPECT_EQ(Device().Pull(static_cast<uint32_t>(first.size())), first);
  EXPECT_EQ(out.underrun, 0);
  // Ready is where the output notices that the queue has emptied: it raises the flag, stops
  // playing and starts a new round at buffer 0. Until this call the flag stays clear, as the check
  // above shows.
  EXPECT_EQ(out.Ready(&out), 1);  // every header done: the device ran dry
  EXPECT_EQ(out.underrun, 1);
  WaveView view = View();
  EXPECT_FALSE(view.playing);
  EXPECT_EQ(view.queued, 0u);
  EXPECT_EQ(view.chosen, 0);

  // Gathering again with a partly filled last buffer: it plays its own
  // length, not the bytes left in it from the first round.
  std::vector<uint8_t> second;
  FeedBuffers(second, 7, 20000);
  EXPECT_FALSE(View().playing);
  EXPECT_TRUE(AllSilence(Device().Pull(4096), 0));
  // These 3000 bytes bring the round to 41752, still under 44128, yet playback must start, because
  // they go into the eighth buffer and that one counts although partly filled.
  std::vector<uint8_t> tail = Ramp16(1500, 50000);
  feeder->Add(tail);
  feeder->SetEndRegion(true);
  EXPECT_EQ(feeder->Feed(), 3000u);
  second.insert(second.end(), tail.begin(), tail.end());
  ASSERT_TRUE(View().playing);
  std::vector<uint8_t> played = Device().Pull(static_cast<uint32_t>(second.size()) + 2048);
  EXPECT_EQ(std::vector<uint8_t>(played.begin(), played.begin() + second.size()), second);
  EXPECT_TRUE(AllSilence(std::vector<uint8_t>(played.begin() + second.size(), played.end()), 0));
}

TEST_F(WaveOutputTest, PauseGivesSilenceWithoutTakingAnything) {
  Open(22050, 16, 2);
  std::vector<uint8_t> sent;
  FeedBuffers(sent, 8, 1);
  std::vector<uint8_t> head = Device().Pull(1000);
  out.Pause(&out, 1);
  // While paused, Ready answers 0, so the worker hands over nothing. The pull of 4000 bytes gets
  // silence and uses up no queued sound: the rest continues at byte 1000.
  EXPECT_EQ(out.Ready(&out), 0);
  EXPECT_TRUE(AllSilence(Device().Pull(4000), 0));
  out.Pause(&out, 0);
  std::vector<uint8_t> rest = Device().Pull(static_cast<uint32_t>(sent.size()) - 1000);
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(head, sent);
}

// OnOff returns the state reached, 1 for on and 0 for off, and repeating a call changes nothing.
// Switching off closes the device and drops what was queued, so a restart has to gather the start
// amount again.
TEST_F(WaveOutputTest, OnOffStopsTheDeviceAndStartsAFreshOne) {
  Open(22050, 16, 2);
  std::vector<uint8_t> sent;
  FeedBuffers(sent, 8, 1);
  EXPECT_EQ(out.OnOff(&out, 0), 0);
  EXPECT_TRUE(backend.Devices().empty());
  EXPECT_EQ(out.Ready(&out), 0);
  EXPECT_EQ(out.OnOff(&out, 0), 0);
  EXPECT_EQ(out.OnOff(&out, 1), 1);
  // One open came from the fixture's Open and one from this restart; the repeated call below must
  // not add a third.
  EXPECT_EQ(backend.opens(), 2);
  EXPECT_EQ(out.OnOff(&out, 1), 1);
  EXPECT_EQ(backend.opens(), 2);
  EXPECT_FALSE(View().playing);
  EXPECT_TRUE(AllSilence(Device().Pull(4096), 0));  // gathering again
  EXPECT_EQ(View().device_volume, 0xffffffffu);  // never set: the device's own
  out.SetPan(&out, 0);
  ASSERT_EQ(out.OnOff(&out, 0), 0);
  ASSERT_EQ(out.OnOff(&out, 1), 1);
  EXPECT_EQ(View().device_volume, 0x00007fffu);  // kept across the restart
  // Set while the device still runs: switching off needs no open, so the failure shows when sound
  // is switched on again.
  backend.fail_open = true;
  EXPECT_EQ(out.OnOff(&out, 0), 0);
  EXPECT_EQ(out.OnOff(&out, 1), 0);  // no device: sound stays off
  EXPECT_EQ(out.Ready(&out), 0);
}

// The volume word holds the right channel in its high half and the left in its low half. Pan runs
// from 0, left, to 0x10000, right, and the centre gives each side half. For pan 0xc000 at full
// volume the word is 0x7fff3fff: left 20000 falls to a quarter, 5000, and right -20000 to a half,
// -10000.
TEST_F(WaveOutputTest, VolumeAndPanOnSixteenBitSamples) {
  Open(22050, 16, 2);
  struct Case {
    uint32_t volume, pan, word;
    int16_t left, right;  // of 20000 and -20000
  };
  const Case cases[] = {
      {65535, 0x7fff, 0x7fff7fff, 10000, -10000},  {65535, 0x10000, 0x7fff0000, 0, -10000},
      {65535, 0, 0x00007fff, 10000, 0},             {0x7fff, 0x7fff, 0x3fff3fff, 5000, -5000},
      {65535, 0xc000, 0x7fff3fff, 5000, -10000},    {0, 0x7fff, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    out.SetVolume(&out, c.volume);
    out.SetPan(&out, c.pan);
    EXPECT_EQ(View().device_volume, c.word);
    std::vector<uint8_t> frame = {0x20, 0x4e, 0xe0, 0xb1};  // 20000, -20000
    std::vector<uint8_t> sound;
    // One sample frame more than the start amount, 11033 frames or 44132 bytes, so that playback
    // starts.
    for (uint32_t i = 0; i < View().start_amount / 4 + 1; ++i) sound.insert(sound.end(), frame.begin(), frame.end());
    feeder = std::make_unique<CoreFeeder>(&out, &task_lock);
    feeder->Add(sound);
    feeder->SetEndRegion(true);
    feeder->Feed();
    ASSERT_TRUE(View().playing);
    std::vector<uint8_t> played = Device().Pull(4);
    int16_t left, right;
    std::memcpy(&left, &played[0], 2);
    std::memcpy(&right, &played[2], 2);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    ASSERT_EQ(out.OnOff(&out, 0), 0);  // a fresh device for the next row
    ASSERT_EQ(out.OnOff(&out, 1), 1);
  }
}

// Eight-bit samples are unsigned around 128, so volume must scale the distance from 128, not the
// byte. 0xF0 lies 112 above it: full volume at the centred pan halves that to 56 and gives 184,
// half volume gives 28 and 156, and volume 0 gives 128, which is silence.
TEST_F(WaveOutputTest, VolumeOnEightBitSamples) {
  Open(11025, 8, 1);
  struct Case {
    uint32_t volume;
    uint8_t high, low;  // of 0xF0 and 0x10
  };
  const Case cases[] = {{65535, 184, 72}, {0x7fff, 156, 100}, {0, 128, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.volume);
    out.SetVolume(&out, c.volume);
    std::vector<uint8_t> sound;  // the core's 16-bit samples 0x7000 and -0x7000
    // One 16-bit sample becomes one device byte, so start_amount samples, twice as many bytes,
    // fill the start amount exactly.
    for (uint32_t i = 0; i < View().start_amount; ++i) {
      uint16_t v = i % 2 ? 0x9000 : 0x7000;
      sound.push_back(static_cast<uint8_t>(v));
      sound.push_back(static_cast<uint8_t>(v >> 8));
    }
    feeder = std::make_unique<CoreFeeder>(&out, &task_lock);
    feeder->Add(sound);
    feeder->SetEndRegion(true);
    feeder->Feed();
    ASSERT_TRUE(View().playing);
    std::vector<uint8_t> played = Device().Pull(2);
    EXPECT_EQ(played[0], c.high);
    EXPECT_EQ(played[1], c.low);
    ASSERT_EQ(out.OnOff(&out, 0), 0);
    ASSERT_EQ(out.OnOff(&out, 1), 1);
  }
}

// Close leaves the slots callable but clears output_state. Each slot must then do nothing and
// report 0 where it returns a value, and a second Close is allowed.
TEST_F(WaveOutputTest, SlotsOfAClosedOutputDoNothing) {
  Open(22050, 16, 2);
  out.Close(&out);
  EXPECT_EQ(out.output_state, nullptr);
  EXPECT_EQ(out.Ready(&out), 0);
  void *buffer = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(out.Lock(&out, &buffer, &bytes), 0);
  out.Unlock(&out, 100);
  out.Pause(&out, 1);
  EXPECT_EQ(out.OnOff(&out, 1), 0);
  out.Close(&out);
  EXPECT_TRUE(backend.Devices().empty());
  // Keeps TearDown from closing the output once more.
  out.Close = nullptr;
}

// Lock gives out the buffer that Ready chose, so without Ready it must fail and clear both
// results, which are preset to non-zero values to show it.
TEST_F(WaveOutputTest, LockWithoutReadyHandsOutNothing) {
  Open(22050, 16, 2);
  void *buffer = &out;
  uint32_t bytes = 9;
  EXPECT_EQ(out.Lock(&out, &buffer, &bytes), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(bytes, 0u);
  ASSERT_EQ(out.Ready(&out), 1);
  ASSERT_EQ(out.Lock(&out, &buffer, &bytes), 1);
  EXPECT_EQ(bytes, 5536u);
  out.Unlock(&out, 1 << 30);  // more than it handed out: kept to the buffer
  EXPECT_EQ(View().queued, 5536u);
}

}  // namespace
}  // namespace kyrtest
