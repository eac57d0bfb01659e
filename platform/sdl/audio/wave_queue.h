// The buffer-queue device in the wave-mapper role: the owner writes headers,
// the device plays them in order and sets each one's done flag (a release
// store) once it has taken the header's last byte. No callbacks reach the
// owner; it polls the done flags.
#pragma once

#include "platform/sdl/audio/audio_device.h"

#include <atomic>
#include <deque>

namespace kyr::audio {

struct WaveHeader {
  uint8_t *data = nullptr;
  uint32_t length = 0;  // bytes to play, whole sample frames
  std::atomic<uint32_t> done{1};
};

class WaveQueue {
 public:
  // Opens at exactly this format on the current backend; null without a
  // device.
  static std::unique_ptr<WaveQueue> Open(const Format &format);
  ~WaveQueue();
  WaveQueue(const WaveQueue &) = delete;
  WaveQueue &operator=(const WaveQueue &) = delete;

  // Queues a header whose done flag the caller has cleared; its bytes must
  // stay untouched until the flag is set again.
  void Write(WaveHeader *header);
  // Pause plays silence and takes nothing; Restart resumes.
  void Pause();
  void Restart();
  // Drops every queued header, each marked done.
  void Reset();
  // Left channel in the low, right in the high 16 bits; 0xffff is full.
  void SetVolume(uint32_t left_right);
  uint32_t Volume();

 private:
  explicit WaveQueue(const Format &format) : format_(format) {}
  static void Pull(void *self, uint8_t *dst, uint32_t bytes);
  void Take(uint8_t *dst, uint32_t bytes);

  const Format format_;
  std::unique_ptr<Device> device_;
  // Under the device lock.
  std::deque<WaveHeader *> queue_;
  uint32_t head_taken_ = 0;  // bytes of the front header already taken
  bool paused_ = false;
  uint32_t volume_ = 0xffffffffu;
};

}  // namespace kyr::audio
