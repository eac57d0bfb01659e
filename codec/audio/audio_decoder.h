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
// bounded to the bytes given: past them every bit reads as 0.
class AudioBitReader {
 public:
  AudioBitReader(const uint8_t *data, size_t bytes) : data_(data), bytes_(bytes) {}

  // n from 1 to 32.
  uint32_t Read(unsigned n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // The next n bits (1 to 32) without taking them.
  uint32_t Peek(unsigned n) {
    if (held_ < n) Refill();
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  // Takes n bits that Peek has shown.
  void Skip(unsigned n) {
    bits_ >>= n;
    held_ -= n;
    taken_ += n;
  }
  uint64_t BitsRead() const { return taken_; }

 private:
  void Refill() {
    uint32_t word = 0;
    if (next_ + 4 <= bytes_) {
      std::memcpy(&word, data_ + next_, 4);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap32(word);
#endif
    } else {
      for (size_t i = 0; next_ + i < bytes_ && i < 4; ++i) word |= uint32_t{data_[next_ + i]} << (8 * i);
    }
    // Past the end the offset still counts up, but nothing is read there.
    next_ += 4;
    bits_ |= uint64_t{word} << held_;
    held_ += 32;
  }

  const uint8_t *data_;
  size_t bytes_;
  uint64_t next_ = 0;   // byte offset of the next word to load
  uint64_t bits_ = 0;   // loaded bits not yet taken, lowest first
  unsigned held_ = 0;   // how many
  uint64_t taken_ = 0;  // bits taken since the start
};

// Coefficients 2 .. N-1 of one transform, with the K band steps.
void VexoAudioReadBands(AudioBitReader &reader, float *coefficients, uint32_t n, uint32_t band_count,
                        const uint32_t *edges, const float *steps);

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
