// A device for unit tests: nothing pulls on its own; the test takes n bytes
// when it likes, as the device's thread would.
#pragma once

#include "platform/sdl/audio/audio_device.h"

#include <mutex>
#include <vector>

namespace kyr::audio {

class FakeBackend;

class FakeDevice final : public Device {
 public:
  FakeDevice(FakeBackend &backend, const Format &format, PullCallback pull, void *ctx);
  ~FakeDevice() override;

  // Runs the pull callback for `bytes` under the device lock and answers
  // what it produced; every pulled byte is also kept in Taken().
  std::vector<uint8_t> Pull(uint32_t bytes);
  const std::vector<uint8_t> &Taken() const { return taken_; }
  const Format &format() const { return format_; }

  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  FakeBackend &backend_;
  Format format_;
  PullCallback pull_;
  void *ctx_;
  std::mutex mutex_;
  std::vector<uint8_t> taken_;
};

class FakeBackend final : public Backend {
 public:
  std::unique_ptr<Device> Open(const Format &format, PullCallback pull, void *ctx) override;
  bool Startup() override;
  void Shutdown() override;

  // Devices open now, in opening order.
  std::vector<FakeDevice *> Devices();
  FakeDevice *Last();
  // For a test thread playing the device's thread: pulls from the newest
  // open device, holding off its closing meanwhile (as a close waits for a
  // running callback). False when none is open.
  bool PullLast(uint32_t bytes);
  int opens() const { return opens_; }
  int subsystem_holds() const { return holds_; }

  bool fail_open = false;
  bool fail_startup = false;

 private:
  friend class FakeDevice;
  void Forget(FakeDevice *device);

  std::mutex mutex_;
  std::vector<FakeDevice *> devices_;
  int opens_ = 0;
  int holds_ = 0;
};

}  // namespace kyr::audio
