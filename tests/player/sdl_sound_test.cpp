// Both outputs over real SDL audio devices: under the dummy driver they
// open and close, and under the disk driver a ramp fed through the protocol
// arrives contiguous in each device's own file.
#include "tests/player/sound_fixture.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace kyrtest {
namespace {

// Restores the audio driver of the test environment when it goes.
class AudioDriver {
 public:
  explicit AudioDriver(const char *name) {
    const char *old = getenv("SDL_AUDIODRIVER");
    // Copied at once, because the setenv below may invalidate the pointer getenv gave.
    if (old) old_ = old;
    setenv("SDL_AUDIODRIVER", name, 1);
  }
  ~AudioDriver() {
    // An empty old_ stands for a variable that was not set; one set to an empty text also ends up
    // unset.
    if (old_.empty()) unsetenv("SDL_AUDIODRIVER");
    else setenv("SDL_AUDIODRIVER", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an empty
  // vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Index of the first sample of value 1, or -1.
long FindRampStart(const std::vector<uint8_t> &file) {
  // Steps by whole 16-bit samples, low byte first, so the answer is an even byte offset, not a
  // sample count.
  for (size_t i = 0; i + 1 < file.size(); i += 2)
    if (file[i] == 1 && file[i + 1] == 0) return static_cast<long>(i);
  return -1;
}

TEST(SdlSoundTest, BothOutputsOpenOnTheDummyDriver) {
  AudioDriver driver("dummy");
  // Audio must be down before and after, which shows that the outputs start and release the
  // subsystem themselves.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  Vexo movie{};
  movie.frames = 30;
  movie.rate_numerator = 30;
  movie.rate_denominator = 1;
  // The dummy driver has room for one device at a time.
  VexoSoundOutput wave{}, dsound{};
  ASSERT_EQ(VexoWaveOpen(&wave, 22050, 16, 2, 0, &movie), 1);
  EXPECT_EQ(wave.Ready(&wave), 1);
  wave.Close(&wave);
  ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
  ASSERT_EQ(VexoDSoundOpen(&dsound, 11025, 8, 1, 0, &movie), 1);
  EXPECT_EQ(dsound.Ready(&dsound), 1);
  dsound.Close(&dsound);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(SdlSoundTest, ARampFedThroughEachOutputArrivesContiguousOnDisk) {
  AudioDriver driver("disk");
  ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  std::string folder = ::testing::TempDir();
  std::string wave_file = folder + "/kyr_wave_" + std::to_string(getpid()) + ".raw";
  std::string dsound_file = folder + "/kyr_dsound_" + std::to_string(getpid()) + ".raw";

  Vexo movie{};
  movie.frames = 30;  // one second of sound
  movie.rate_numerator = 30;
  movie.rate_denominator = 1;
  VexoSoundOutput wave{}, dsound{};
  // SDL's disk driver reads this variable when a device opens, so it is set anew before each open
  // to give each output its own file.
  setenv("SDL_DISKAUDIOFILE", wave_file.c_str(), 1);
  ASSERT_EQ(VexoWaveOpen(&wave, 11025, 16, 1, 0, &movie), 1);
  setenv("SDL_DISKAUDIOFILE", dsound_file.c_str(), 1);
  ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
  ASSERT_EQ(VexoDSoundOpen(&dsound, 22050, 16, 2, 0, &movie), 1);
  unsetenv("SDL_DISKAUDIOFILE");

  std::mutex task_lock;
  const std::vector<uint8_t> wave_ramp = Ramp16(11025);
  // One second at 22050 Hz in two channels is 44100 samples. That stays below 65536, so the ramp
  // never wraps and the value 1 occurs once.
  const std::vector<uint8_t> dsound_ramp = Ramp16(44100);
  CoreFeeder wave_feeder(&wave, &task_lock), dsound_feeder(&dsound, &task_lock);
  wave_feeder.Add(wave_ramp);
  dsound_feeder.Add(dsound_ramp);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < until) {
    for (CoreFeeder *feeder : {&wave_feeder, &dsound_feeder}) {
      std::lock_guard<std::mutex> lock(task_lock);
      // FeedLocked holds back the last chunk until the end region is set; from 17920 bytes down it
      // may hand over the rest. It takes no lock itself, so the caller holds task_lock.
      feeder->SetEndRegion(feeder->Fill() <= 2 * 8960);
      feeder->FeedLocked();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Zero means the outputs took every byte, not yet that the devices wrote them.
  EXPECT_EQ(wave_feeder.Fill(), 0u);
  EXPECT_EQ(dsound_feeder.Fill(), 0u);
  // Closing comes before the files are read back.
  wave.Close(&wave);
  dsound.Close(&dsound);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

  for (auto [path, ramp] : {std::pair{wave_file, &wave_ramp}, std::pair{dsound_file, &dsound_ramp}}) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> file = ReadFile(path);
    long start = FindRampStart(file);
    ASSERT_GE(start, 0);
    // Guards the comparison below, which would otherwise read past the end of a short file. A gap
    // or repeat inside the ramp then fails the match.
    ASSERT_GE(file.size(), start + ramp->size());
    EXPECT_TRUE(std::equal(ramp->begin(), ramp->end(), file.begin() + start));
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace kyrtest
