// A worker feeding each output through the protocol while the player's
// thread toggles pause (and sound on and off) and a third thread plays the
// device: clean under ThreadSanitizer, and the wave output still plays
// exactly the fed bytes in order.
#include "tests/player/sound_fixture.h"

#include <thread>

namespace kyrtest {
namespace {

class SoundOutputThreadsTest : public SoundOutputTest {
 protected:
  static void YieldingSleep(void *self, uint32_t ms) {
    static_cast<SoundOutputThreadsTest *>(self)->timer.Advance(ms);
    std::this_thread::yield();
  }

  // Runs the three threads; the player's thread also switches sound off
  // and on (under the task's lock) when asked.
  void Run(VexoSoundOutput *out, bool switch_sound, std::vector<uint8_t> *fed) {
    kyr::audio::SetSleep(&YieldingSleep, this);
    std::atomic<bool> stop{false};
    std::thread device([&] {
      while (!stop.load()) {
        backend.PullLast(256);
        timer.Advance(1);
        std::this_thread::yield();
      }
    });
    std::thread worker([&] {
      CoreFeeder feeder(out, &task_lock);
      uint16_t next = 1;
      for (int i = 0; i < 4000; ++i) {
        if (feeder.Fill() < 20000) {
          std::vector<uint8_t> piece = Ramp16(2000, next);
          next = static_cast<uint16_t>(next + 2000);
          if (next == 0) next = 1;
          feeder.Add(piece);
          fed->insert(fed->end(), piece.begin(), piece.end());
        }
        feeder.Feed();
        std::this_thread::yield();
      }
    });
    std::thread player([&] {
      for (int i = 0; i < 400; ++i) {
        out->Pause(out, 1);
        std::this_thread::yield();
        out->Pause(out, 0);
        if (switch_sound && i % 50 == 25) {
          std::lock_guard<std::mutex> lock(task_lock);
          out->OnOff(out, 0);
          out->OnOff(out, 1);
        }
        // As the frame advance does: look at the underrun word and clear it.
        std::atomic_ref<int32_t>(out->underrun).exchange(0);
        std::this_thread::yield();
      }
    });
    worker.join();
    player.join();
    stop = true;
    device.join();
    // However the threads were scheduled, the device then plays out what is
    // queued, so the checks do not depend on the machine's load.
    for (int i = 0; i < 4000; ++i) {
      backend.PullLast(256);
      timer.Advance(1);
    }
  }
};

// The bytes of the non-silent samples, in order.
std::vector<uint8_t> Sound16(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> kept;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    if (bytes[i] || bytes[i + 1]) kept.insert(kept.end(), {bytes[i], bytes[i + 1]});
  return kept;
}

TEST_F(SoundOutputThreadsTest, WaveOutputPlaysTheFedBytesInOrderWhilePauseToggles) {
  VexoSoundOutput out{};
  ASSERT_EQ(VexoWaveOpen(&out, 11025, 16, 1, 0, &movie), 1);
  std::vector<uint8_t> fed;
  Run(&out, false, &fed);
  std::vector<uint8_t> heard = Sound16(Device().Taken());
  ASSERT_GT(heard.size(), 11025u);  // more than half a second
  ASSERT_LE(heard.size(), fed.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), fed.begin()));
  out.Close(&out);
}

TEST_F(SoundOutputThreadsTest, BothOutputsSurvivePauseAndSoundSwitching) {
  for (bool dsound : {false, true}) {
    SCOPED_TRACE(dsound ? "secondary buffer" : "wave");
    VexoSoundOutput out{};
    if (dsound) {
      ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
      ASSERT_EQ(VexoDSoundOpen(&out, 11025, 16, 1, 0, &movie), 1);
    } else {
      ASSERT_EQ(VexoWaveOpen(&out, 11025, 16, 1, 0, &movie), 1);
    }
    std::vector<uint8_t> fed;
    Run(&out, true, &fed);
    EXPECT_EQ(out.OnOff(&out, 1), 1);
    out.Close(&out);
    EXPECT_TRUE(backend.Devices().empty());
  }
  EXPECT_EQ(backend.subsystem_holds(), 0);
}

// Lock order: the sound task's lock comes before the output's own, so Pause
// and Close (which the player's thread calls without the task's lock) must
// never wait for it. Were they to take it, this test would never end.
TEST_F(SoundOutputThreadsTest, PauseAndCloseNeverWaitForTheTaskLock) {
  for (bool dsound : {false, true}) {
    VexoSoundOutput out{};
    if (dsound) {
      ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
      ASSERT_EQ(VexoDSoundOpen(&out, 11025, 16, 1, 0, &movie), 1);
    } else {
      ASSERT_EQ(VexoWaveOpen(&out, 11025, 16, 1, 0, &movie), 1);
    }
    std::lock_guard<std::mutex> task(task_lock);  // the worker is feeding
    std::thread player([&] {
      out.Pause(&out, 1);
      out.Pause(&out, 0);
      out.Close(&out);
    });
    player.join();
    EXPECT_EQ(out.output_state, nullptr);
  }
}

// Close from the player's thread while the worker is inside Unlock (here in
// the restart's poll of a device that does not move): Close waits for it
// rather than freeing the buffer under it, and the worker's next Ready,
// which may have read the state pointer just before Close, finds the output
// closed instead of freed memory (under ASan, repeated runs show it).
TEST_F(SoundOutputThreadsTest, CloseWaitsForTheWorkerInsideUnlock) {
  struct Latch {
    FakeTimer *timer;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    static void Sleep(void *self, uint32_t ms) {
      auto *latch = static_cast<Latch *>(self);
      latch->inside = true;
      while (!latch->release.load()) std::this_thread::yield();
      latch->timer->Advance(ms);
    }
  } latch{&timer};
  kyr::audio::SetSleep(&Latch::Sleep, &latch);
  ASSERT_EQ(VexoDSoundProvider(0), &VexoDSoundOpen);
  VexoSoundOutput out{};
  ASSERT_EQ(VexoDSoundOpen(&out, 11025, 16, 1, 0, &movie), 1);
  std::thread worker([&] {
    CoreFeeder feeder(&out, &task_lock);
    feeder.Add(Ramp16(20000));
    feeder.Feed();  // completes the pre-fill: the restart polls
  });
  while (!latch.inside.load()) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread player([&] {
    out.Close(&out);
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let Close reach the lock
  EXPECT_FALSE(closed.load());
  latch.release = true;
  worker.join();
  player.join();
  EXPECT_EQ(out.output_state, nullptr);
  EXPECT_TRUE(backend.Devices().empty());
}

}  // namespace
}  // namespace kyrtest
