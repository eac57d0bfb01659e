// The sound worker feeds the outputs while the caller's thread decodes,
// advances, pauses and switches sound: clean under ThreadSanitizer.
#include "codec/movie/playback.h"
#include "codec/movie/sound.h"
#include "support/movie_fixture.h"
#include "vexo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Sink {
  // The lock guards the collected bytes. The buffer has none of its own: it relies on the core to
  // finish one Lock and Unlock pair before it starts another.
  std::mutex lock;
  std::vector<uint8_t> bytes;
  uint8_t buffer[2048];
};
Sink g_sink;

int32_t Ready(VexoSoundOutput *) { return 1; }
int32_t Lock(VexoSoundOutput *, void **buffer, uint32_t *bytes) {
  *buffer = g_sink.buffer;
  *bytes = sizeof g_sink.buffer;
  return 1;
}
void Unlock(VexoSoundOutput *, uint32_t bytes) {
  std::lock_guard<std::mutex> guard(g_sink.lock);
  g_sink.bytes.insert(g_sink.bytes.end(), g_sink.buffer, g_sink.buffer + bytes);
}
void Pause(VexoSoundOutput *, int32_t) {}
int32_t OnOff(VexoSoundOutput *, int32_t on) { return on; }
void Close(VexoSoundOutput *) {}
int32_t Open(VexoSoundOutput *o, uint32_t, uint32_t, uint32_t, uint32_t, Vexo *) {
  o->Ready = Ready, o->Lock = Lock, o->Unlock = Unlock, o->Pause = Pause, o->OnOff = OnOff, o->Close = Close;
  o->chunk = 512;
  o->on = 1;
  return 1;
}
VexoSoundOpener Provider(uintptr_t) { return Open; }

TEST(MovieThreads, SoundWorkerFeedsWhileTheCallerPlaysAndPauses) {
  kyr::ResetSoundProvider();
  VexoSetSoundOutput(Provider, 0);
  kyrtest::FixtureOptions o;
  o.frames = 40;
  o.tracks = {{22050 | 0x80000000u | 0x20000000u | 0x40000000u, 0}};
  const kyrtest::FixtureMovie m = kyrtest::MakeFixtureMovie(o);
  Vexo *v = VexoOpenMemory(m.bytes.data(), m.bytes.size(), 0);
  ASSERT_NE(v, nullptr);
  // 120 steps play the 40 frames three times, wrapping at the end. Pauses last from step 3 to step
  // 5 of each seven, and sound is switched every eleventh step, so switches meet both states: step
  // 11 falls in a pause, step 22 doesn't.
  for (int f = 0; f < 120; ++f) {
    ASSERT_EQ(VexoDecodeFrame(v), 0);
    // The answer is ignored: the call is here to use the clock beside the worker, not to pace the
    // loop.
    VexoShouldWait(v);
    if (f % 7 == 3) VexoPause(v, 1);
    if (f % 7 == 5) VexoPause(v, 0);
    if (f % 11 == 0) {
      VexoSoundEnable(v, 0);
      VexoSoundEnable(v, 1);
    }
    VexoAdvanceFrame(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the worker run
  }
  VexoClose(v);
  kyr::ResetSoundProvider();
  std::lock_guard<std::mutex> guard(g_sink.lock);
  // How much sound gets out depends on thread timing, so the test asks just for some.
  EXPECT_GT(g_sink.bytes.size(), 0u);
}

}  // namespace
