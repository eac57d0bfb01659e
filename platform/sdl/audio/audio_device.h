// The small audio device layer under the player's sound outputs: a device
// pulls bytes from its owner's callback on the device's own thread. The real
// backend is SDL2 audio; tests install a fake whose bytes they pull by hand.
#pragma once

#include <cstdint>
#include <memory>

namespace kyr::audio {

struct Format {
  uint32_t rate = 0;
  uint32_t bits = 0;  // 8 (unsigned) or 16 (signed, little-endian)
  uint32_t channels = 0;

  uint32_t BlockAlign() const { return bits / 8 * channels; }
  uint8_t SilenceByte() const { return bits == 8 ? 0x80 : 0; }
  bool Valid() const {
    return rate >= 100 && rate <= 200000 && (bits == 8 || bits == 16) &&
           (channels == 1 || channels == 2);
  }
};

// Fills all `bytes` of dst (whole sample frames). Runs on the device's
// thread, with the device lock held.
using PullCallback = void (*)(void *ctx, uint8_t *dst, uint32_t bytes);

class Device {
 public:
  virtual ~Device() = default;  // stops the pulls; none runs after it returns
  // Excludes the pull callback. Lock order: the owner's own lock first.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class DeviceLock {
 public:
  explicit DeviceLock(Device &device) : device_(device) { device_.Lock(); }
  ~DeviceLock() { device_.Unlock(); }
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;

 private:
  Device &device_;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A device of exactly this format, pulling from the start; null when
  // there is none.
  virtual std::unique_ptr<Device> Open(const Format &format, PullCallback pull, void *ctx) = 0;
  // A counted hold on the audio subsystem itself.
  virtual bool Startup() = 0;
  virtual void Shutdown() = 0;
};

// Frames per pull of an SDL device: small against the outputs' 50 ms write
// chunk and their 1 KB hold-back.
constexpr uint32_t kSdlPeriodFrames = 128;

Backend &SdlBackend();
// The backend the outputs open their devices on; SDL unless a test set one.
Backend &CurrentBackend();
void SetBackend(Backend *backend);  // null: back to SDL

// The sleep of the outputs' bounded polls, so that tests can run them on a
// fake clock. Set before any output is open.
using SleepHook = void (*)(void *ctx, uint32_t ms);
void SetSleep(SleepHook hook, void *ctx);  // null: really sleep
void Sleep(uint32_t ms);

// Scales interleaved samples by 16.16 gains (0x10000 is unity), rounding
// to nearest; dst starts on a sample frame.
void ScaleSamples(uint8_t *dst, uint32_t bytes, const Format &format, uint32_t left_gain,
                  uint32_t right_gain);

}  // namespace kyr::audio
