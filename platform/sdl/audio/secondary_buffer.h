// The secondary-buffer device in the DirectSound role: a looping ring that
// the device reads at its play position whether or not the bytes are fresh.
// The owner locks a region into two parts of a staging area; Unlock copies
// what was written into the ring under the device lock.
#pragma once

#include "platform/sdl/audio/audio_device.h"

namespace kyr::audio {

class SecondaryBuffer {
 public:
  // A stopped buffer of `bytes` (whole sample frames) filled with silence,
  // on its own device; null without a device or memory.
  static std::unique_ptr<SecondaryBuffer> Create(const Format &format, uint32_t bytes);
  ~SecondaryBuffer();
  SecondaryBuffer(const SecondaryBuffer &) = delete;
  SecondaryBuffer &operator=(const SecondaryBuffer &) = delete;

  uint32_t Size() const { return size_; }

  // The region [offset, offset + bytes) of the ring, wrapping into a second
  // part. One lock at a time; false when the region does not fit.
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t **part1, uint32_t *bytes1, uint8_t **part2,
            uint32_t *bytes2);
  // Copies the first `written1` and `written2` bytes of the locked parts in.
  void Unlock(uint32_t written1, uint32_t written2);

  void Play();  // looping
  uint32_t PlayCount();  // calls of Play so far
  void Stop();
  bool Playing();
  // The play cursor is the start of what the device took last, the write
  // cursor the next byte it takes: the play cursor never passes it, and
  // both move by the device's pulls.
  void GetCurrentPosition(uint32_t *play, uint32_t *write);
  void SetCurrentPosition(uint32_t offset);
  // The device runs at the opened rate only.
  bool SetFrequency(uint32_t rate);
  // Hundredths of a decibel: volume -10000 (silent) to 0, pan -10000 (left
  // only) to +10000 (right only).
  void SetVolume(int32_t volume);
  void SetPan(int32_t pan);

 private:
  SecondaryBuffer(const Format &format, uint32_t bytes) : format_(format), size_(bytes) {}
  static void Pull(void *self, uint8_t *dst, uint32_t bytes);
  void Take(uint8_t *dst, uint32_t bytes);
  void UpdateGains();

  const Format format_;
  const uint32_t size_;
  uint8_t *ring_ = nullptr;
  uint8_t *staging_ = nullptr;
  std::unique_ptr<Device> device_;
  // The owner's lock; touched by the owner only.
  uint32_t locked_offset_ = 0, locked_bytes_ = 0;
  bool locked_ = false;
  // Under the device lock.
  bool playing_ = false;
  uint32_t plays_ = 0;
  uint32_t play_ = 0, write_ = 0;
  int32_t volume_ = 0, pan_ = 0;
  uint32_t left_gain_ = 0x10000, right_gain_ = 0x10000;
};

// 16.16 gain of an attenuation in hundredths of a decibel (-10000 is silence).
uint32_t GainFromHundredths(int32_t hundredths);

}  // namespace kyr::audio
