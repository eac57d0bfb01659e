// Internal side of the Vexo sound decoder: the record and the steps of one
// block, exposed for the tests and the benchmarks.
#pragma once

#include "codec/audio/audio_format.h"
#include "vexoaudio.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct VexoAudioDecoder {
  uint32_t transform_length;      // N
  float output_scale;             // 2 / sqrt(N)
  uint32_t block_bytes;           // B
  uint32_t overlap_bytes;         // O
  uint32_t transforms_per_block;  // T
  int16_t *pcm;                   // B bytes: the last block's output
  uint32_t first_block;           // 1 until the first block is decoded
  uint32_t band_count;            // K
  uint32_t *band_edges;           // K + 1 values
  int32_t *work_area;             // transform integers; [0] = 0 until built
  float *tables;                  // transform tables
  int16_t *tail;                  // the previous block's last O bytes
  uint32_t flags;                 // open flags, bit 0 = DCT coder
};

namespace kyr {

// Little-endian 32-bit words, bits taken from the least significant up,
// bounded to the bytes given: past them every bit reads as 0. Such words
// are a little-endian byte stream read low bit first, so the reader loads
// bytes: a refill tops the buffer up to at least 56 bits.
class AudioBitReader {
 public:
  AudioBitReader(const uint8_t *data, size_t bytes) : data_(data), bytes_(bytes) {}

  // n from 1 to 32.
  uint32_t Read(unsigned n) {
    if (held_ < n) Refill();
    const uint32_t v = PeekHeld(n);
    Skip(n);
    return v;
  }
  // After a refill, up to 56 bits may be peeked and skipped without one.
  void Refill() {
    if (next_ + 8 <= bytes_) {
      uint64_t x;
      std::memcpy(&x, data_ + next_, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
      x = __builtin_bswap64(x);
#endif
      // Bits above the whole bytes counted are the next byte's own bits, so
      // loading that byte again ORs in the same values.
      bits_ |= x << held_;
      next_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    for (; held_ <= 56; held_ += 8, ++next_) {
      if (next_ < bytes_) bits_ |= uint64_t{data_[next_]} << held_;
    }
  }
  uint32_t PeekHeld(unsigned n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
  void Skip(unsigned n) {
    bits_ >>= n;
    held_ -= n;
  }
  // Skips n bits, and one more when `one_more`: both outcomes are shifted
  // before the choice, so the choice is all that waits for the caller's test.
  void SkipMaybeOneMore(unsigned n, uint32_t one_more) {
    const uint64_t shorter = bits_ >> n, longer = shorter >> 1;
    bits_ = one_more ? longer : shorter;
    held_ -= n + one_more;
  }
  uint64_t BitsRead() const { return 8 * next_ - held_; }

 private:
  const uint8_t *data_;
  size_t bytes_;
  uint64_t next_ = 0;  // the next byte to load; counts on past the end
  uint64_t bits_ = 0;  // loaded bits not yet taken, lowest first
  unsigned held_ = 0;  // how many
};

// Coefficients 2 .. N-1 of one transform, with the K band steps.
void VexoAudioReadBands(AudioBitReader &reader, float *coefficients, uint32_t n, uint32_t band_count,
                        const uint32_t *edges, const float *steps);

// The same reading compiled plain and for BMI2 (null when the processor
// lacks it); VexoAudioReadBands runs the best one.
using AudioReadBandsFn = void (*)(AudioBitReader &reader, float *coefficients, uint32_t n, uint32_t band_count,
                                  const uint32_t *edges, const float *steps);
AudioReadBandsFn AudioReadBandsPlain();
AudioReadBandsFn AudioReadBandsBMI2();

// One block into the decoder's PCM buffer; answers the bits it read.
uint64_t VexoAudioDecodeBlock(VexoAudioDecoder *decoder, const uint8_t *input, size_t input_bytes);

// Float values to clamped 16-bit samples: round(x * scale) in double
// precision, ties to even. In order, and two channel blocks interleaved.
using AudioToPCMFn = void (*)(const float *values, uint32_t count, float scale, int16_t *out);
using AudioToPCMPlanarFn = void (*)(const float *first, const float *second, uint32_t count, float scale,
                                    int16_t *out);
struct AudioPCMKernels {
  AudioToPCMFn to_pcm;
  AudioToPCMPlanarFn to_pcm_planar;
};
// The scalar kernels, the SSE2 ones (null when not built), and those the
// decoder runs.
const AudioPCMKernels &AudioPCMScalarKernels();
const AudioPCMKernels *AudioPCMSSE2Kernels();
const AudioPCMKernels &AudioPCMActiveKernels();

}  // namespace kyr
