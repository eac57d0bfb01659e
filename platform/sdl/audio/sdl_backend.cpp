// The SDL2 audio backend: one SDL device per opened device, each holding a
// reference on the audio subsystem (SDL counts them).
#include "platform/sdl/audio/audio_device.h"

#include <SDL.h>

namespace kyr::audio {

namespace {

class SdlDevice final : public Device {
 public:
  SdlDevice(PullCallback pull, void *ctx) : pull_(pull), ctx_(ctx) {}
  ~SdlDevice() override {
    if (id_ != 0) SDL_CloseAudioDevice(id_);  // waits for a running callback
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(const Format &format) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.rate);
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = kSdlPeriodFrames;
    want.callback = &SdlDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) return false;
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }

  void Lock() override { SDL_LockAudioDevice(id_); }
  void Unlock() override { SDL_UnlockAudioDevice(id_); }

 private:
  static void SDLCALL Callback(void *self, Uint8 *stream, int len) {
    auto *device = static_cast<SdlDevice *>(self);
    device->pull_(device->ctx_, stream, len > 0 ? static_cast<uint32_t>(len) : 0);
  }

  PullCallback pull_;
  void *ctx_;
  SDL_AudioDeviceID id_ = 0;
  bool subsystem_ = false;
};

class SdlAudioBackend final : public Backend {
 public:
  std::unique_ptr<Device> Open(const Format &format, PullCallback pull, void *ctx) override {
    if (!format.Valid() || !pull) return nullptr;
    auto device = std::make_unique<SdlDevice>(pull, ctx);
    if (!device->Open(format)) return nullptr;
    return device;
  }
  bool Startup() override { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
  void Shutdown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

}  // namespace

Backend &SdlBackend() {
  static SdlAudioBackend backend;
  return backend;
}

}  // namespace kyr::audio
