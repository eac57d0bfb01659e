/*
 * Stands in for an audio thread: a pull runs the owner's callback on the calling thread under the
 * device mutex and records the bytes. The backend keeps raw pointers to its open devices; the
 * caller of Open owns them, and a device removes itself from the list on destruction. Where both
 * locks are taken, the backend's comes first, then the device's.
 */
#include "platform/sdl/audio/fake_device.h"

#include <algorithm>

namespace kyr::audio {

FakeDevice::FakeDevice(FakeBackend &backend, const Format &format, PullCallback pull, void *ctx)
    : backend_(backend), format_(format), pull_(pull), ctx_(ctx) {}

FakeDevice::~FakeDevice() { backend_.Forget(this); }

std::vector<uint8_t> FakeDevice::Pull(uint32_t bytes) {
  std::vector<uint8_t> out(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  pull_(ctx_, out.data(), bytes);
  taken_.insert(taken_.end(), out.begin(), out.end());
  return out;
}

std::unique_ptr<Device> FakeBackend::Open(const Format &format, PullCallback pull, void *ctx) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_open || !format.Valid() || !pull) return nullptr;
  auto device = std::make_unique<FakeDevice>(*this, format, pull, ctx);
  devices_.push_back(device.get());
  ++opens_;
  return device;
}

bool FakeBackend::Startup() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_startup) return false;
  ++holds_;
  return true;
}

void FakeBackend::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  --holds_;
}

std::vector<FakeDevice *> FakeBackend::Devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

FakeDevice *FakeBackend::Last() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.empty() ? nullptr : devices_.back();
}

bool FakeBackend::PullLast(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (devices_.empty()) return false;
  // The backend mutex stays held through the callback, so a device being closed waits in Forget.
  // The callback itself must therefore not open or close a device here, since this mutex is not
  // recursive.
  devices_.back()->Pull(bytes);
  return true;
}

void FakeBackend::Forget(FakeDevice *device) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

}  // namespace kyr::audio
