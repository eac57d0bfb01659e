/*
 * Decodes compressed sound one block at a time into 16-bit PCM. VexoAudioOpen sizes the buffers
 * from the stream's geometry; each VexoAudioDecode then has VexoAudioDecodeBlock unpack the
 * coefficients, transform them in place and convert them to samples, and cross-fades the start of
 * the result with the tail saved from the block before. That tail and first_block carry over
 * between calls, so blocks must be decoded in stream order. The PCM handed out is the decoder's
 * own buffer, overwritten by the next call.
 */
#include "codec/audio/audio_decoder.h"

#include "codec/fft/fft.h"
#include "util/kyrmem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kyr {

namespace {

// One body, compiled plain and for BMI2 (whose shifts take any register:
// the magnitude loop is a chain of variable shifts).
[[gnu::always_inline]] inline void ReadBandsBody(AudioBitReader &caller_reader, float *coefficients, uint32_t n,
                                                 uint32_t band_count, const uint32_t *edges, const float *steps) {
  // A local copy stays in registers across the stores to the coefficients.
  AudioBitReader reader = caller_reader;
  uint32_t j = 2, band = 0;
  float step = 0;
  // The next band starts at coefficient 2 e_band. At very high rates several
  // bands may start at the same coefficient: every one of them is taken.
  uint32_t next_start = band < band_count ? 2 * edges[band] : UINT32_MAX;
  auto take_bands_below = [&](uint32_t limit) {
    while (next_start < limit) {
      step = steps[band++];
      next_start = band < band_count ? 2 * edges[band] : UINT32_MAX;
    }
  };
  while (j < n) {
    // The run's header, at most 9 bits: flag, table index if flagged, width.
    reader.Refill();
    // Peeks the longest header. When the flag is 0 the upper bits already belong to the values, so
    // just the bits really used are skipped.
    uint32_t header = reader.PeekHeld(kVexoAudioRunFlagBits + kVexoAudioRunIndexBits + kVexoAudioWidthBits);
    uint32_t end = j + kVexoAudioRunGroup;
    if (header & 1) {
      end = j + kVexoAudioRunGroup * VexoAudioRunTable[(header >> kVexoAudioRunFlagBits) & ((1u << kVexoAudioRunIndexBits) - 1)];
      reader.Skip(kVexoAudioRunFlagBits + kVexoAudioRunIndexBits);
      header >>= kVexoAudioRunFlagBits + kVexoAudioRunIndexBits;
    } else {
      reader.Skip(kVexoAudioRunFlagBits);
      header >>= kVexoAudioRunFlagBits;
    }
    // Runs start at 2 plus a multiple of 8, so the last one overshoots: with n = 512 a run from
    // 506 would end at 514. Clipping keeps the writes inside the transform.
    end = std::min(end, n);
    const unsigned width = header & ((1u << kVexoAudioWidthBits) - 1);
    reader.Skip(kVexoAudioWidthBits);
    if (width == 0) {
      std::fill(coefficients + j, coefficients + end, 0.0f);
      // Bands that start inside the zero run still have to be taken, or the next run would use a
      // stale step.
      take_bands_below(end);
      j = end;
      continue;
    }
    const uint32_t mask = (1u << width) - 1;
    // Magnitude and the sign bit that follows a nonzero one, without
    // branches: a zero magnitude gives +0 and takes no sign bit.
    auto one = [&](uint32_t at) {
      // With width 3, the bits 1101 give magnitude 5 and sign 1, so -5 steps and 4 bits taken;
      // 1000 gives magnitude 0, and its top bit stays for the next value.
      const uint32_t bits = reader.PeekHeld(width + 1);
      const uint32_t magnitude = bits & mask;
      const uint32_t nonzero = magnitude != 0;
      const float value = static_cast<float>(magnitude) * step;
      coefficients[at] = ((bits >> width) & nonzero) ? -value : value;
      reader.SkipMaybeOneMore(width, nonzero);
    };
    while (j < end) {
      // Takes each band starting at or before j, which leaves next_start above j, so the stretch
      // below holds at least one coefficient and the loop advances.
      take_bands_below(j + 1);
      const uint32_t stretch_end = std::min(end, next_start);  // one band's step
      // Three values of at most 16 bits fit in one refill.
      for (; j + 3 <= stretch_end; j += 3) {
        reader.Refill();
        one(j), one(j + 1), one(j + 2);
      }
      for (; j < stretch_end; ++j) {
        reader.Refill();
        one(j);
      }
    }
  }
  caller_reader = reader;
}

void ReadBandsPlain(AudioBitReader &reader, float *coefficients, uint32_t n, uint32_t band_count,
                    const uint32_t *edges, const float *steps) {
  ReadBandsBody(reader, coefficients, n, band_count, edges, steps);
}

#if defined(__x86_64__)
[[gnu::target("bmi2")]] void ReadBandsBMI2(AudioBitReader &reader, float *coefficients, uint32_t n,
                                           uint32_t band_count, const uint32_t *edges, const float *steps) {
  ReadBandsBody(reader, coefficients, n, band_count, edges, steps);
}
#endif

}  // namespace

AudioReadBandsFn AudioReadBandsPlain() { return ReadBandsPlain; }

AudioReadBandsFn AudioReadBandsBMI2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") ? ReadBandsBMI2 : nullptr;
#else
  return nullptr;
#endif
}

void VexoAudioReadBands(AudioBitReader &reader, float *coefficients, uint32_t n, uint32_t band_count,
                        const uint32_t *edges, const float *steps) {
  // Chosen once, at the first call; the initialisation of a function static is thread-safe.
  static const AudioReadBandsFn active = AudioReadBandsBMI2() ? AudioReadBandsBMI2() : AudioReadBandsPlain();
  active(reader, coefficients, n, band_count, edges, steps);
}

uint64_t VexoAudioDecodeBlock(VexoAudioDecoder *d, const uint8_t *input, size_t input_bytes) {
  // Past the input's end the reader gives zero bits. Those decode as zero floats and as unflagged
  // runs of width 0, so a short block is filled up with zero coefficients and the loops still end.
  AudioBitReader reader(input, input_bytes);
  const bool dct = d->flags & kVexoAudioFlagDCT;
  const uint32_t n = d->transform_length;
  float values[kVexoAudioMaxValues];
  float steps[kVexoAudioMaxBands];
  if (dct) reader.Read(kVexoAudioDCTPadBits);
  for (uint32_t t = 0; t < d->transforms_per_block; ++t) {
    float *a = values + t * n;
    a[0] = VexoAudioUnpackFloat(reader.Read(kPackedFloatBits));
    a[1] = VexoAudioUnpackFloat(reader.Read(kPackedFloatBits));
    for (uint32_t i = 0; i < d->band_count; ++i) steps[i] = VexoAudioStep(reader.Read(kVexoAudioQuantiserBits));
    VexoAudioReadBands(reader, a, n, d->band_count, d->band_edges, steps);
    if (dct)
      FastDCT(static_cast<int>(n), 1, a, d->work_area, d->tables);
    else
      RealFFT(static_cast<int>(n), -1, a, d->work_area, d->tables);
  }
  const AudioPCMKernels &k = AudioPCMActiveKernels();
  // Two transforms hold one channel each and are interleaved here; the FFT coder's single
  // transform already holds the channels interleaved.
  if (d->transforms_per_block == 2)
    k.to_pcm_planar(values, values + n, n, d->output_scale, d->pcm);
  else
    k.to_pcm(values, n, d->output_scale, d->pcm);
  return reader.BitsRead();
}

}  // namespace kyr

using namespace kyr;

KYR_API VexoAudioDecoder *VexoAudioOpen(uint32_t rate, uint32_t channels, uint32_t flags) {
  const bool dct = flags & kVexoAudioFlagDCT;
  VexoAudioGeometry g;
  if (!VexoAudioComputeGeometry(rate, channels, dct, &g)) return nullptr;
  const uint32_t n = g.transform_length;
  VexoAudioDecoder record{};
  // A local registry: decoders may be opened on several threads at once.
  GroupAlloc group;
  // The buffers are registered through the pointers of the stack record, so the record is copied
  // into the allocation only after Commit has succeeded.
  group.Add(&record.pcm, g.block_bytes);
  group.Add(&record.band_edges, 4 * (g.band_count + 1));
  group.Add(&record.work_area, 4 * FFTWorkAreaInts(n));
  group.Add(&record.tables, 4 * (dct ? FastDCTTableFloats(n) : RealFFTTableFloats(n)));
  group.Add(&record.tail, g.block_bytes / 2);
  auto *d = static_cast<VexoAudioDecoder *>(group.Commit(sizeof(VexoAudioDecoder)));
  if (!d) return nullptr;
  record.transform_length = n;
  record.output_scale = static_cast<float>(2.0 / std::sqrt(static_cast<double>(n)));
  record.block_bytes = g.block_bytes;
  record.overlap_bytes = g.overlap_bytes;
  record.transforms_per_block = g.transforms;
  record.first_block = 1;
  record.band_count = g.band_count;
  record.flags = flags;
  *d = record;
  std::memcpy(d->band_edges, g.edges, 4 * (g.band_count + 1));
  d->work_area[0] = 0;
  std::memset(d->pcm, 0, g.block_bytes);
  std::memset(d->tail, 0, g.block_bytes / 2);
  return d;
}

KYR_API void VexoAudioDecode(VexoAudioDecoder *d, const int16_t **pcm, uint32_t *pcm_bytes, const void *input,
                             size_t input_bytes, const void **input_end) {
  if (!d) {
    if (pcm) *pcm = nullptr;
    if (pcm_bytes) *pcm_bytes = 0;
    if (input_end) *input_end = input;
    return;
  }
  // A null input decodes like one of zero length: a silent block, into which any saved tail still
  // fades out.
  if (!input) input_bytes = 0;
  const auto *bytes = static_cast<const uint8_t *>(input);
  const uint64_t bits = VexoAudioDecodeBlock(d, bytes, input_bytes);
  // Blocks end on 32-bit words: 33 bits read count as 8 bytes.
  const uint64_t used = (bits + 31) / 32 * 4;

  const uint32_t overlap_values = d->overlap_bytes / 2;
  if (d->first_block) {
    d->first_block = 0;
  } else {
    // Linear cross-fade from the saved tail; n is a power of two, so the
    // shift floors like the division it stands for.
    const int shift = __builtin_ctz(overlap_values);
    const int32_t n = static_cast<int32_t>(overlap_values);
    // At i = 0 the value is all tail, and the new block's share grows by 1/n per value. At 44100
    // Hz stereo n is 256 and the shift 8.
    for (int32_t i = 0; i < n; ++i) d->pcm[i] = static_cast<int16_t>((d->tail[i] * (n - i) + d->pcm[i] * i) >> shift);
  }
  const uint32_t out_bytes = d->block_bytes - d->overlap_bytes;
  // These last values are held back, not output: 44100 Hz stereo gives 7680 of 8192 bytes per
  // call. The save must follow the fade, which still reads the old tail.
  std::memcpy(d->tail, d->pcm + out_bytes / 2, d->overlap_bytes);

  if (pcm) *pcm = d->pcm;
  if (pcm_bytes) *pcm_bytes = out_bytes;
  // Bits read past the end are counted too, so the position is capped at the input's length.
  if (input_end) *input_end = bytes + std::min<uint64_t>(used, input_bytes);
}

KYR_API void VexoAudioFree(VexoAudioDecoder *d) { kyrfree(d); }
