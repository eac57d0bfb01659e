/*
 * Plays a queue of caller-owned buffers through a device callback. Write appends a header, and
 * Take copies from the front one, carrying its position between pulls in head_taken_. A header
 * leaves the queue when it is used up, reset or the queue is destroyed, and its done flag then
 * hands it back to the owner. Queue, pause state and volume are guarded by the device lock, which
 * Take's caller already holds.
 */
#include "platform/sdl/audio/wave_queue.h"

#include <algorithm>
#include <cstring>

namespace kyr::audio {

namespace {
uint32_t GainOf(uint32_t volume) {  // 0..0xffff -> 16.16
  // Dividing by 0xffff makes full volume exactly 0x10000, which ScaleSamples passes through
  // untouched.
  return static_cast<uint32_t>(uint64_t{volume} * 0x10000 / 0xffff);
}
}  // namespace

std::unique_ptr<WaveQueue> WaveQueue::Open(const Format &format) {
  if (!format.Valid()) return nullptr;
  std::unique_ptr<WaveQueue> queue(new WaveQueue(format));
  queue->device_ = CurrentBackend().Open(format, &WaveQueue::Pull, queue.get());
  if (!queue->device_) return nullptr;
  return queue;
}

WaveQueue::~WaveQueue() {
  device_.reset();  // no pull runs past this
  for (WaveHeader *header : queue_) header->done.store(1, std::memory_order_release);
}

void WaveQueue::Write(WaveHeader *header) {
  DeviceLock lock(*device_);
  queue_.push_back(header);
}

void WaveQueue::Pause() {
  DeviceLock lock(*device_);
  paused_ = true;
}

void WaveQueue::Restart() {
  DeviceLock lock(*device_);
  paused_ = false;
}

void WaveQueue::Reset() {
  DeviceLock lock(*device_);
  for (WaveHeader *header : queue_) header->done.store(1, std::memory_order_release);
  queue_.clear();
  head_taken_ = 0;
}

void WaveQueue::SetVolume(uint32_t left_right) {
  DeviceLock lock(*device_);
  volume_ = left_right;
}

uint32_t WaveQueue::Volume() {
  DeviceLock lock(*device_);
  return volume_;
}

void WaveQueue::Pull(void *self, uint8_t *dst, uint32_t bytes) {
  static_cast<WaveQueue *>(self)->Take(dst, bytes);
}

void WaveQueue::Take(uint8_t *dst, uint32_t bytes) {
  if (bytes == 0) return;
  uint32_t done = 0;
  while (!paused_ && done < bytes && !queue_.empty()) {
    WaveHeader *header = queue_.front();
    // One pull may span headers: with two of 300 bytes, pulls of 256 take 256, then 44 and 212. An
    // empty header gives 0 and is finished at once.
    uint32_t n = std::min(bytes - done, header->length - std::min(head_taken_, header->length));
    if (n > 0) std::memcpy(dst + done, header->data + head_taken_, n);
    done += n;
    head_taken_ += n;
    if (head_taken_ >= header->length) {
      queue_.pop_front();
      head_taken_ = 0;
      // Last touch of the header: once the flag is set, the owner may reuse or free it.
      header->done.store(1, std::memory_order_release);
    }
  }
  // Whatever the queue could not supply, or all of it when paused, becomes silence.
  std::memset(dst + done, format_.SilenceByte(), bytes - done);
  ScaleSamples(dst, bytes, format_, GainOf(volume_ & 0xffff), GainOf(volume_ >> 16));
}

}  // namespace kyr::audio
