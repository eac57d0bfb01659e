// A small writer of Vexo sound blocks for tests and benchmarks: fields are
// written exactly as given, so a test says bit by bit what a block holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyrtest {

// Little-endian 32-bit words filled from the least significant bit up.
class AudioBitWriter {
 public:
  void Put(uint32_t value, unsigned bits);
  // Pads the current word with zeros; the next field starts a new word.
  void Align();
  size_t BitCount() const { return bits_; }
  const std::vector<uint8_t> &Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Packed-float fields, and the exact packing of a value m x 2^(e-23).
uint32_t PackedFloat(uint32_t exponent, uint32_t mantissa, bool negative);
uint32_t PackedFloatOf(float value);  // aborts when the value has no exact packing

// One run: the table index (or -1 for a plain run of 8), the width, and one
// signed value per coefficient of the run (none for width 0).
struct AudioRun {
  int table_index = -1;
  uint32_t width = 0;
  std::vector<int32_t> values;
};

struct AudioTransformBits {
  uint32_t coefficient0 = 0;  // packed float bits
  uint32_t coefficient1 = 0;
  std::vector<uint8_t> quantisers;  // one per band
  std::vector<AudioRun> runs;
};

// Writes one block for transforms of n values; checks that the runs cover
// coefficients 2 .. n-1 exactly as the decoder will read them.
void WriteAudioBlock(AudioBitWriter &w, bool dct, uint32_t n, const std::vector<AudioTransformBits> &transforms);

// Runs of zero width with the longest table length over coefficients 2..n-1.
std::vector<AudioRun> SilentRuns(uint32_t n);

// Plain runs of 8 coefficients for values[0 .. n-3] (coefficients 2..n-1),
// each with the smallest width that holds its magnitudes.
std::vector<AudioRun> RunsForValues(const std::vector<int32_t> &values);

}  // namespace kyrtest
