// Test rig for the sound outputs: a fake device backend, a fake clock whose
// sleeps advance it, a movie record for the sizes, and a feeder that drives
// an output through the protocol the way the core's feeding step does.
#pragma once

#include "platform/sdl/audio/fake_device.h"
#include "player/sound/sound_outputs.h"
#include "support/fake_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace kyrtest {

// 16-bit little-endian samples first, first + 1, ... (never 0, the silence).
inline std::vector<uint8_t> Ramp16(uint32_t samples, uint16_t first = 1) {
  std::vector<uint8_t> bytes(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    uint16_t v = static_cast<uint16_t>(first + i);
    if (v == 0) v = 1;
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

// Drops the leading run of silence bytes.
inline std::vector<uint8_t> AfterSilence(const std::vector<uint8_t> &bytes, uint8_t silence) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [&](uint8_t b) { return b != silence; });
  return std::vector<uint8_t>(first, bytes.end());
}

inline bool AllSilence(const std::vector<uint8_t> &bytes, uint8_t silence) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == silence; });
}

// The core's side of the protocol: a ring of 16-bit PCM handed to the output
// under the sound task's lock (a mutex standing in for it).
class CoreFeeder {
 public:
  CoreFeeder(VexoSoundOutput *out, std::mutex *task_lock) : out_(out), task_lock_(task_lock) {
    eight_bit_ = out->bits == 8;
  }

  void Add(const std::vector<uint8_t> &pcm16) { ring_.insert(ring_.end(), pcm16.begin(), pcm16.end()); }
  uint32_t Fill() const { return static_cast<uint32_t>(ring_.size() - read_); }
  void SetEndRegion(bool on) { end_region_ = on; }

  // One feeding pass: answers the bytes handed over, in the output's format.
  uint32_t Feed() {
    std::unique_lock<std::mutex> lock(*task_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    return FeedLocked();
  }
  uint32_t FeedLocked() {
    uint32_t handed = 0;
    while (out_->Ready(out_)) {
      uint32_t fill = Fill();
      if (fill <= out_->chunk && (!end_region_ || fill == 0)) break;
      void *buffer = nullptr;
      uint32_t bytes = 0;
      if (!out_->Lock(out_, &buffer, &bytes)) break;
      ++locks;
      if (bytes % (out_->bits / 8 * out_->channels) != 0) ++split_locks;
      uint32_t transfer = std::min(eight_bit_ ? bytes * 2 : bytes, fill);
      if (!end_region_) transfer &= eight_bit_ ? out_->alignment_mask << 1 : out_->alignment_mask;
      const uint8_t *src = ring_.data() + read_;
      if (eight_bit_) {
        for (uint32_t i = 0; i < transfer / 2; ++i)
          static_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(src[2 * i + 1] + 128);
      } else {
        std::memcpy(buffer, src, transfer);
      }
      read_ += transfer;
      uint32_t written = eight_bit_ ? transfer / 2 : transfer;
      out_->Unlock(out_, written);
      handed += written;
      if (transfer == 0) break;
    }
    return handed;
  }

  uint32_t locks = 0;
  uint32_t split_locks = 0;

 private:
  VexoSoundOutput *out_;
  std::mutex *task_lock_;
  bool eight_bit_ = false;
  bool end_region_ = false;
  std::vector<uint8_t> ring_;
  size_t read_ = 0;
};

class SoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyr::audio::SetBackend(&backend);
    kyr::audio::SetSleep(&SleepHook, this);
    movie.frames = 3000;  // 100 s at 30 frames a second
    movie.rate_numerator = 30;
    movie.rate_denominator = 1;
  }
  void TearDown() override {
    kyr::audio::SetSleep(nullptr, nullptr);
    kyr::audio::SetBackend(nullptr);
  }

  // Every sleep moves the fake clock on and lets the device take
  // pull_per_sleep bytes, as if time passed while it played.
  static void SleepHook(void *self, uint32_t ms) {
    auto *test = static_cast<SoundOutputTest *>(self);
    test->sleeps.fetch_add(1);
    test->timer.Advance(ms);
    if (test->pull_per_sleep) {
      if (kyr::audio::FakeDevice *device = test->backend.Last()) device->Pull(test->pull_per_sleep);
    }
  }

  kyr::audio::FakeDevice &Device() {
    kyr::audio::FakeDevice *device = backend.Last();
    EXPECT_NE(device, nullptr);
    return *device;
  }

  FakeTimer timer;
  kyr::audio::FakeBackend backend;
  Vexo movie{};
  std::mutex task_lock;
  std::atomic<uint32_t> sleeps{0};
  uint32_t pull_per_sleep = 0;
};

}  // namespace kyrtest
