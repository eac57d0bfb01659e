/*
 * Routes single-value decodes through a table of function pointers chosen by reader kind.
 * MorlaFrameStart must run first: it sets the context's tree addresses, table and reader, and each
 * later call consumes bits from that reader in place.
 */
#include "morlane/decoder.h"

#include "codec/cpu.h"

namespace kyr {
namespace {

// One call each, on the context's reader in place.
template <MorlaReader R>
constexpr MorlaDecoderTable kTable = {
    [](MorlaDecoder &d) { return MorlaValues<R, false>(d).Type(); },
    [](MorlaDecoder &d) { return MorlaValues<R, false>(d).Full(); },
    [](MorlaDecoder &d) { return MorlaValues<R, false>(d).Pattern(); },
    [](MorlaDecoder &d) { return MorlaValues<R, false>(d).Bit(); },
};

}  // namespace

const MorlaDecoderTable &MorlaDecoders(MorlaReader reader) {
  return reader == MorlaReader::kMMX ? kTable<MorlaReader::kMMX> : kTable<MorlaReader::kPlain>;
}

}  // namespace kyr

using namespace kyr;

MorlaReader MorlaTestMMX() {
  static const MorlaReader chosen = ProcessorHasSIMD() ? MorlaReader::kMMX : MorlaReader::kPlain;
  return chosen;
}

void MorlaFrameStart(MorlaDecoder &d, MorlaTrees &trees, const uint8_t *data, size_t size,
                     MorlaReader reader) {
  d.base = trees.Base();
  d.u = trees.u;
  d.long_delta = trees.LongDelta();
  for (int t = 0; t < kMorlaTreeCount; ++t) {
    MorlaTreeState &s = d.tree[t];
    // The slots are words inside the tree memory itself, so this reset writes to the file's trees.
    // Two decodes in progress therefore must not share one MorlaTrees, or each would disturb the
    // other's recent values.
    for (int k = 0; k < 3; ++k) s.slot[k] = reinterpret_cast<uint32_t *>(d.base + trees.escapes[t].slot[k]);
    for (int k = 0; k < 3; ++k) *s.slot[k] = trees.escapes[t].reset;
  }
  d.ops = &MorlaDecoders(reader);
  if (reader == MorlaReader::kMMX)
    d.wide = BitReader(data, size);
  else
    d.plain.Start(data, size);
}

uint32_t MorlaDecodeType(MorlaDecoder &d) { return d.ops->type(d); }
uint32_t MorlaDecodeFull(MorlaDecoder &d) { return d.ops->full(d); }
uint32_t MorlaDecodePattern(MorlaDecoder &d) { return d.ops->pattern(d); }
uint32_t MorlaReadBit(MorlaDecoder &d) { return d.ops->bit(d); }
