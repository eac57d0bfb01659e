// Internal side of the Vexo sound decoder: the record and the steps of one
// block, exposed for the tests and the benchmarks.
#pragma once

#include "codec/audio/audio_format.h"
#include "vexoaudio.h"

#include <cstddef>
#include <cstdint>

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
  uint32_t Read(unsigned n);
  uint64_t BitsRead() const { return position_; }

 private:
  uint64_t Load(uint64_t byte_offset) const;

  const uint8_t *data_;
  size_t bytes_;
  uint64_t position_ = 0;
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
