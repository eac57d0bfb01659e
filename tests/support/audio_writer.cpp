/*
 * Builds audio bit streams for tests out of explicit field values. AudioBitWriter packs fields
 * lowest bit first, and WriteAudioBlock uses it to write each transform: two packed-float
 * coefficients, the quantisers, then runs covering the rest. SilentRuns and RunsForValues prepare
 * such run lists. A run list that does not fit its transform aborts the process with a message, so
 * a mistake in a test does not turn into a malformed stream.
 */
#include "support/audio_writer.h"

#include "codec/audio/audio_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kyrtest {

namespace {
[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "audio writer: %s\n", what);
  std::abort();
}
// Counts the bits a magnitude needs: 0 needs none, 5 needs 3.
uint32_t BitsFor(uint32_t v) {
  uint32_t b = 0;
  while (v >> b) ++b;
  return b;
}
}  // namespace

void AudioBitWriter::Put(uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i, ++bits_) {
    if (bits_ % 32 == 0) bytes_.insert(bytes_.end(), 4, 0);
    if ((value >> i) & 1) bytes_[bits_ / 8] |= static_cast<uint8_t>(1u << (bits_ % 8));
  }
}

// Moves just the bit count, for example from 33 to 64; the skipped bits are already zero, and the
// next Put adds the new word.
void AudioBitWriter::Align() { bits_ = (bits_ + 31) / 32 * 32; }

uint32_t PackedFloat(uint32_t exponent, uint32_t mantissa, bool negative) {
  return (exponent & 31) | ((mantissa & ((1u << kyr::kPackedFloatMantissaBits) - 1)) << kyr::kPackedFloatExponentBits) |
         (negative ? kyr::kPackedFloatSignBit : 0);
}

// Takes the smallest exponent that leaves a whole mantissa below 2^23. For 1.0, exponent 0 would
// need 2^23 itself, so the result is exponent 1 with mantissa 2^22.
uint32_t PackedFloatOf(float value) {
  const bool negative = value < 0;
  const double magnitude = std::fabs(static_cast<double>(value));
  for (uint32_t e = 0; e <= kyr::kPackedFloatMaxExponent; ++e) {
    const double m = std::ldexp(magnitude, 23 - static_cast<int>(e));
    if (m < (1u << 23) && m == std::floor(m)) return PackedFloat(e, static_cast<uint32_t>(m), negative);
  }
  Fail("value has no exact packed float");
}

void WriteAudioBlock(AudioBitWriter &w, bool dct, uint32_t n, const std::vector<AudioTransformBits> &transforms) {
  if (dct) w.Put(0, kyr::kVexoAudioDCTPadBits);
  for (const AudioTransformBits &t : transforms) {
    w.Put(t.coefficient0, kyr::kPackedFloatBits);
    w.Put(t.coefficient1, kyr::kPackedFloatBits);
    for (uint8_t q : t.quantisers) w.Put(q, kyr::kVexoAudioQuantiserBits);
    uint32_t j = 2;
    for (const AudioRun &run : t.runs) {
      if (j >= n) Fail("run past the transform");
      uint32_t end = j + kyr::kVexoAudioRunGroup;
      if (run.table_index >= 0) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(run.table_index), kyr::kVexoAudioRunIndexBits);
        end = j + kyr::kVexoAudioRunGroup * kyr::VexoAudioRunTable[run.table_index];
      } else {
        w.Put(0, 1);
      }
      end = std::min(end, n);
      w.Put(run.width, kyr::kVexoAudioWidthBits);
      if (run.width == 0) {
        if (!run.values.empty()) Fail("values in a zero-width run");
      } else {
        if (run.values.size() != end - j) Fail("run value count does not match its length");
        for (int32_t v : run.values) {
          const uint32_t magnitude = static_cast<uint32_t>(std::abs(v));
          if (BitsFor(magnitude) > run.width) Fail("value wider than its run");
          w.Put(magnitude, run.width);
          // The sign bit follows non-zero values only.
          if (magnitude) w.Put(v < 0, 1);
        }
      }
      j = end;
    }
    if (j != n) Fail("runs do not cover the transform");
  }
}

// Each run spans 512 values, so the step must agree with table entry 15 times the group size. For
// n = 1024 the runs start at 2 and 514, and the last is cut at n.
std::vector<AudioRun> SilentRuns(uint32_t n) {
  std::vector<AudioRun> runs;
  for (uint32_t j = 2; j < n; j += 8 * 64) runs.push_back({15, 0, {}});
  return runs;
}

// The values begin at coefficient 2. A group of zeros keeps width 0 and an empty list, as
// WriteAudioBlock demands.
std::vector<AudioRun> RunsForValues(const std::vector<int32_t> &values) {
  std::vector<AudioRun> runs;
  for (size_t j = 0; j < values.size(); j += 8) {
    AudioRun run;
    const size_t end = std::min(values.size(), j + 8);
    for (size_t i = j; i < end; ++i)
      run.width = std::max(run.width, BitsFor(static_cast<uint32_t>(std::abs(values[i]))));
    if (run.width) run.values.assign(values.begin() + j, values.begin() + end);
    runs.push_back(run);
  }
  return runs;
}

}  // namespace kyrtest
