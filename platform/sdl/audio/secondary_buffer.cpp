/*
 * Plays a looping ring through a device callback while the owner fills it by regions. The owner
 * writes into staging memory between Lock and Unlock without holding up the device; Unlock then
 * copies the bytes to the ring under the device lock. Cursors, play state and gains are shared
 * with the callback and change under that same lock. Take runs with the lock already held, so it
 * must not take it again.
 */
#include "platform/sdl/audio/secondary_buffer.h"

#include "kyrcommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kyr::audio {

uint32_t GainFromHundredths(int32_t hundredths) {
  if (hundredths <= -10000) return 0;
  if (hundredths >= 0) return 0x10000;
  // Gain is 10^(h/2000) in 16.16: -600, which is -6 dB, gives about 0.5012, stored as 32846.
  return static_cast<uint32_t>(std::lround(std::pow(10.0, hundredths / 2000.0) * 65536.0));
}

std::unique_ptr<SecondaryBuffer> SecondaryBuffer::Create(const Format &format, uint32_t bytes) {
  if (!format.Valid() || bytes == 0 || bytes % format.BlockAlign() != 0) return nullptr;
  std::unique_ptr<SecondaryBuffer> buffer(new SecondaryBuffer(format, bytes));
  buffer->ring_ = static_cast<uint8_t *>(kyrmalloc(bytes));
  buffer->staging_ = static_cast<uint8_t *>(kyrmalloc(bytes));
  if (!buffer->ring_ || !buffer->staging_) return nullptr;
  std::memset(buffer->ring_, format.SilenceByte(), bytes);
  std::memset(buffer->staging_, format.SilenceByte(), bytes);
  // The device may pull as soon as it is open, so the ring is allocated and silent before this.
  // Until Play is called, pulls yield silence and move no cursor.
  buffer->device_ = CurrentBackend().Open(format, &SecondaryBuffer::Pull, buffer.get());
  if (!buffer->device_) return nullptr;
  return buffer;
}

SecondaryBuffer::~SecondaryBuffer() {
  // The device goes first because its callback reads the ring; freeing the memory earlier would
  // let a late pull read freed bytes.
  device_.reset();  // no pull runs past this
  kyrfree(ring_);
  kyrfree(staging_);
}

bool SecondaryBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t **part1, uint32_t *bytes1,
                           uint8_t **part2, uint32_t *bytes2) {
  if (locked_ || offset >= size_ || bytes > size_) return false;
  // The first part ends at the ring's end and the rest wraps to its start: with size 1000, offset
  // 900 and 300 bytes, the parts are 100 and 200.
  uint32_t first = std::min(bytes, size_ - offset);
  *part1 = staging_ + offset;
  *bytes1 = first;
  *part2 = bytes > first ? staging_ : nullptr;
  *bytes2 = bytes - first;
  locked_offset_ = offset;
  locked_bytes_ = bytes;
  locked_ = true;
  return true;
}

void SecondaryBuffer::Unlock(uint32_t written1, uint32_t written2) {
  if (!locked_) return;
  locked_ = false;
  uint32_t first = std::min(locked_bytes_, size_ - locked_offset_);
  // Counts are capped to the parts that Lock gave out. Bytes reported as unwritten are not copied,
  // so the ring keeps its earlier sound there.
  written1 = std::min(written1, first);
  written2 = std::min(written2, locked_bytes_ - first);
  DeviceLock lock(*device_);
  std::memcpy(ring_ + locked_offset_, staging_ + locked_offset_, written1);
  std::memcpy(ring_, staging_, written2);
}

void SecondaryBuffer::Play() {
  DeviceLock lock(*device_);
  playing_ = true;
  ++plays_;
}

uint32_t SecondaryBuffer::PlayCount() {
  DeviceLock lock(*device_);
  return plays_;
}

void SecondaryBuffer::Stop() {
  DeviceLock lock(*device_);
  playing_ = false;
  play_ = write_;
}

bool SecondaryBuffer::Playing() {
  DeviceLock lock(*device_);
  return playing_;
}

void SecondaryBuffer::GetCurrentPosition(uint32_t *play, uint32_t *write) {
  DeviceLock lock(*device_);
  *play = play_;
  *write = write_;
}

void SecondaryBuffer::SetCurrentPosition(uint32_t offset) {
  DeviceLock lock(*device_);
  offset %= size_;
  // Rounds down to a whole sample frame, or channels and sample halves would be read out of step:
  // with 4-byte frames, offset 10 becomes 8.
  offset -= offset % format_.BlockAlign();
  play_ = write_ = offset;
}

bool SecondaryBuffer::SetFrequency(uint32_t rate) { return rate == format_.rate; }

void SecondaryBuffer::SetVolume(int32_t volume) {
  DeviceLock lock(*device_);
  volume_ = std::clamp(volume, -10000, 0);
  UpdateGains();
}

void SecondaryBuffer::SetPan(int32_t pan) {
  DeviceLock lock(*device_);
  pan_ = std::clamp(pan, -10000, 10000);
  UpdateGains();
}

void SecondaryBuffer::UpdateGains() {
  // Pan attenuates the other side only; mono takes the volume alone.
  uint32_t gain = GainFromHundredths(volume_);
  uint32_t left = format_.channels == 2 ? GainFromHundredths(pan_ > 0 ? -pan_ : 0) : 0x10000;
  uint32_t right = format_.channels == 2 ? GainFromHundredths(pan_ < 0 ? pan_ : 0) : 0x10000;
  // Attenuations multiply, with 0x8000 added to round: volume -600 and pan +600 in stereo give
  // 32846 on the right and 16462 on the left.
  left_gain_ = static_cast<uint32_t>((uint64_t{gain} * left + 0x8000) >> 16);
  right_gain_ = static_cast<uint32_t>((uint64_t{gain} * right + 0x8000) >> 16);
}

void SecondaryBuffer::Pull(void *self, uint8_t *dst, uint32_t bytes) {
  static_cast<SecondaryBuffer *>(self)->Take(dst, bytes);
}

void SecondaryBuffer::Take(uint8_t *dst, uint32_t bytes) {
  if (bytes == 0) return;
  if (!playing_) {
    std::memset(dst, format_.SilenceByte(), bytes);
    return;
  }
  // Set before the write cursor advances, so the play cursor marks where this pull began.
  play_ = write_;
  uint32_t done = 0;
  // A pull longer than the remaining ring wraps, and goes round more than once if it exceeds the
  // whole size.
  while (done < bytes) {
    uint32_t n = std::min(bytes - done, size_ - write_);
    std::memcpy(dst + done, ring_ + write_, n);
    done += n;
    write_ = (write_ + n) % size_;
  }
  // Gains are applied to the device's copy. The ring stays unscaled, so a looped region is not
  // attenuated again on the next pass and a volume change takes effect at the next pull.
  ScaleSamples(dst, bytes, format_, left_gain_, right_gain_);
}

}  // namespace kyr::audio
