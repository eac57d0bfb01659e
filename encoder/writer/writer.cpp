/*
 * Turns the coding choices recorded for a plane's blocks into its bit stream and builds the
 * reconstruction on the way. Bands of block rows are coded first, each putting values into
 * per-bundle arrays and inline bits into a side buffer. Finish then joins the bands in plane
 * order, picks codes from the histograms and interleaves value chunks with each row's inline bits.
 * VexoEncEncodePlanes spreads the bands over the workers, and the thread that ends a plane's last
 * band also finishes that plane. All working memory but the writer objects lies in the job's
 * scratch area.
 */
#include "encoder/writer/writer.h"

#include "codec/plane/bundles.h"
#include "codec/plane/codes.h"
#include "codec/plane/quant.h"
#include "encoder/dct/fdct.h"
#include "encoder/search/blocks.h"
#include "encoder/search/workers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

using namespace kyr;

namespace {

// Codeword k of table t: bits in writing order and length; and each
// table's lengths shortest first.
struct Codewords {
  uint32_t bits[16][16];
  uint8_t length[16][16];
  uint8_t shortest_first[16][16];
  Codewords() {
    for (int t = 0; t < 16; ++t)
      for (int k = 0; k < 16; ++k) {
        const char *w = CodewordText(t, k);
        const int n = static_cast<int>(std::strlen(w));
        uint32_t b = 0;
        // The first character lands in bit 0: the text 011 becomes 6 with length 3.
        for (int i = 0; i < n; ++i) b |= static_cast<uint32_t>(w[i] - '0') << i;
        bits[t][k] = b;
        length[t][k] = static_cast<uint8_t>(n);
      }
    // The sorted copy serves only as a lower bound in VexoEncChooseHuffman; the codewords
    // themselves keep their places.
    std::memcpy(shortest_first, length, sizeof length);
    for (auto &row : shortest_first) std::sort(row, row + 16);
  }
};

const Codewords &Words() {
  static const Codewords words;
  return words;
}

inline void PutSymbol(BitWriter &bw, const EncodeTable &t, uint32_t s) {
  bw.Put(t.bits[s & 15], t.length[s & 15]);
}

// Zero is handled apart because __builtin_clz(0) is undefined. BitLen(5) is 3.
inline unsigned BitLen(uint32_t x) { return x ? 32 - __builtin_clz(x) : 0; }

// Pending repeats as the repeat symbols take them.
template <typename Emit>
void SplitRepeat(uint32_t n, Emit &&emit_symbol, uint32_t v) {
  // Symbols 15, 14, 13 and 12 take 32, 12, 8 and 4 repeats. Each threshold lies one above what its
  // symbol takes, so something is always left over and a run ends with at least one plain v: 33
  // gives 15, v, and 13 gives 14, v. A count of 32 gives 14, 14, 12 and four times v. Zero emits
  // nothing.
  while (n > 0) {
    if (n > 32) {
      emit_symbol(15);
      n -= 32;
    } else if (n >= 13) {
      emit_symbol(14);
      n -= 12;
    } else if (n >= 9) {
      emit_symbol(13);
      n -= 8;
    } else if (n >= 5) {
      emit_symbol(12);
      n -= 4;
    } else {
      for (; n > 0; --n) emit_symbol(v);
    }
  }
}

// The order's description bits and the resulting order for one table.
struct OrderChoice {
  uint32_t cost = ~0u;
  bool listed = false;
  int depth = 0;  // merge levels, or the listed n
  uint8_t order[16];
};

// The symbol at place k of the order gets codeword k, so its count is multiplied by length[k]. The
// sum is 64 bits wide, as sixteen 32-bit counts times their lengths can pass 32 bits.
uint64_t PlacedCost(const uint8_t order[16], const uint32_t hist[16], const uint8_t *length) {
  uint64_t c = 0;
  for (int k = 0; k < 16; ++k) c += uint64_t{hist[order[k]]} * length[k];
  return c;
}

// Merge of two runs by key; answers the bits it takes.
int MergeByKey(uint8_t *out, const uint8_t *a, int na, const uint8_t *b, int nb,
               const uint8_t key[16]) {
  int i = 0, j = 0, bits = 0;
  while (i < na && j < nb) {
    ++bits;
    // On equal keys the run with fewer symbols left goes first, as emptying a run ends the
    // comparisons and so saves bits; with equal remainders a goes first. WriteDescription repeats
    // this rule, and the two must stay the same or the counted bits no longer match the written
    // ones.
    const bool second = key[b[j]] < key[a[i]] || (key[b[j]] == key[a[i]] && nb - j < na - i);
    *out++ = second ? b[j++] : a[i++];
  }
  while (i < na) *out++ = a[i++];
  while (j < nb) *out++ = b[j++];
  return bits;
}

// Finds the cheapest way to describe a symbol order for table t, weighing description bits against
// the data bits that order costs. Both a partial merge sort and an explicit list of leading
// symbols are tried. The 4 bits of the table number are left out, as every table pays them.
OrderChoice VexoEncOrderCost(int t, const uint8_t ideal[16], const uint32_t hist[16]) {
  const uint8_t *length = Words().length[t];
  OrderChoice best;
  uint64_t total = 0;
  for (int s = 0; s < 16; ++s) total += hist[s];
  if (t == 0) {
    // Table 0 is priced at 4 bits a symbol in natural order and has no order description.
    best.cost = static_cast<uint32_t>(std::min<uint64_t>(4 * total, 0xFFFFFFFFu));
    for (int k = 0; k < 16; ++k) best.order[k] = static_cast<uint8_t>(k);
    return best;
  }
  // Merge form.
  uint8_t key[16];
  // A symbol's key is the codeword length it would get in the ideal order. Sorting by key
  // therefore reaches the ideal data cost, and symbols with equal lengths may stay in either
  // order.
  for (int k = 0; k < 16; ++k) key[ideal[k]] = length[k];
  uint8_t order[16];
  for (int k = 0; k < 16; ++k) order[k] = static_cast<uint8_t>(k);
  for (int i = 0; i < 16; i += 2)
    if (key[i + 1] < key[i]) std::swap(order[i], order[i + 1]);
  // Two bits for the depth and eight for the swap flags of the eight pairs. The flag that tells
  // the two forms apart is left out here and in the listed form alike.
  uint64_t desc = 2 + 8;
  uint64_t merge_cost = ~uint64_t{0};
  // Depth d means d rounds of merging after the pairs: runs of 2, 4, 8, then 16. Stopping early
  // saves description bits but leaves the order less ideal, so each depth is priced before the
  // next round adds its bits to desc.
  for (int d = 0;; ++d) {
    const uint64_t c = desc + PlacedCost(order, hist, length);
    if (c < merge_cost) {
      merge_cost = c;
      best.depth = d;
      std::memcpy(best.order, order, 16);
    }
    if (d == 3) break;
    const int run = 2 << d;
    uint8_t merged[16];
    for (int i = 0; i < 16; i += 2 * run)
      desc += static_cast<uint64_t>(
          MergeByKey(merged + i, order + i, run, order + i + run, run, key));
    std::memcpy(order, merged, 16);
  }
  // Listed form, only when strictly cheaper.
  for (int n = 0; n < 8; ++n) {
    uint8_t listed[16];
    bool used[16] = {};
    for (int k = 0; k <= n; ++k) {
      // The first n + 1 symbols are named and the rest follow in rising order: an ideal order
      // starting 5, 2 with n = 1 gives 5, 2, 0, 1, 3, 4, 6 and so on.
      listed[k] = ideal[k];
      used[ideal[k]] = true;
    }
    int o = n + 1;
    for (int s = 0; s < 16; ++s)
      if (!used[s]) listed[o++] = static_cast<uint8_t>(s);
    // Three bits for n and four for each of the n + 1 named symbols: n = 2 takes 15.
    const uint64_t c = 7 + 4 * static_cast<uint64_t>(n) + PlacedCost(listed, hist, length);
    if (c < merge_cost) {
      merge_cost = c;
      best.listed = true;
      best.depth = n;
      std::memcpy(best.order, listed, 16);
    }
  }
  best.cost = static_cast<uint32_t>(std::min<uint64_t>(merge_cost, 0xFFFFFFFFu));
  return best;
}

// Writes the table number and, for tables other than 0, the order chosen by VexoEncOrderCost. For
// the merge form it sorts again from the natural order with the same keys, sending one bit per
// decision, and stops after the chosen depth.
void WriteDescription(BitWriter &bw, int t, const OrderChoice &c, const uint8_t ideal[16],
                      const uint32_t hist[16]) {
  bw.Put(static_cast<uint32_t>(t), 4);
  if (t == 0) return;
  bw.Bit(c.listed);
  if (c.listed) {
    bw.Put(static_cast<uint32_t>(c.depth), 3);
    for (int k = 0; k <= c.depth; ++k) bw.Put(ideal[k], 4);
    return;
  }
  (void)hist;
  const uint8_t *length = Words().length[t];
  uint8_t key[16];
  for (int k = 0; k < 16; ++k) key[ideal[k]] = length[k];
  bw.Put(static_cast<uint32_t>(c.depth), 2);
  uint8_t order[16];
  for (int k = 0; k < 16; ++k) order[k] = static_cast<uint8_t>(k);
  for (int i = 0; i < 16; i += 2) {
    const bool swap = key[i + 1] < key[i];
    bw.Bit(swap);
    if (swap) std::swap(order[i], order[i + 1]);
  }
  for (int d = 0; d < c.depth; ++d) {
    const int run = 2 << d;
    uint8_t merged[16];
    for (int i = 0; i < 16; i += 2 * run) {
      const uint8_t *a = order + i, *b = order + i + run;
      int x = 0, y = 0;
      uint8_t *out = merged + i;
      while (x < run && y < run) {
        const bool second = key[b[y]] < key[a[x]] || (key[b[y]] == key[a[x]] && run - y < run - x);
        bw.Bit(second);
        *out++ = second ? b[y++] : a[x++];
      }
      while (x < run) *out++ = a[x++];
      while (y < run) *out++ = b[y++];
    }
    std::memcpy(order, merged, 16);
  }
}

}  // namespace

void VexoEncSymbolOrder(const uint32_t hist[16], uint8_t ideal[16]) {
  for (int k = 0; k < 16; ++k) ideal[k] = static_cast<uint8_t>(k);
  // Falling count, equal counts by rising symbol.
  std::stable_sort(ideal, ideal + 16, [&](uint8_t a, uint8_t b) { return hist[a] > hist[b]; });
}

// Picks the cheapest of the sixteen tables, writes its description to bw and fills the table that
// PutSymbol uses. Another table replaces the best so far only when strictly cheaper, so an empty
// histogram keeps table 0 at cost 0. The result counts description and data bits, without the
// table number.
uint32_t VexoEncChooseHuffman(EncodeTable &table, BitWriter &bw, const uint32_t hist[16]) {
  uint8_t ideal[16];
  VexoEncSymbolOrder(hist, ideal);
  const Codewords &w = Words();
  int best_t = 0;
  OrderChoice best = VexoEncOrderCost(0, ideal, hist);
  for (int t = 1; t < 16; ++t) {
    // No order codes the histogram in fewer bits than the shortest words
    // for the commonest symbols, and a description takes 7 bits at least:
    // a table that cannot beat the best so far is not worked out.
    if (7 + PlacedCost(ideal, hist, w.shortest_first[t]) >= best.cost) continue;
    const OrderChoice c = VexoEncOrderCost(t, ideal, hist);
    if (c.cost < best.cost) {
      best = c;
      best_t = t;
    }
  }
  // The description goes out, and the decoder's own reader tells which
  // symbol each codeword stands for.
  uint8_t bytes[16] = {};
  // The longest description is a merge of three rounds: 4 + 1 + 2 + 8 bits, then at most 12, 14
  // and 15 comparisons, which makes 56 bits. Sixteen bytes hold any of them.
  BitWriter desc(bytes, sizeof bytes);
  WriteDescription(desc, best_t, best, ideal, hist);
  const uint64_t n = desc.BitCount();
  desc.Finish();
  BitReader copy(bytes, sizeof bytes);
  VexoEncCopyBits(bw, copy, n);
  BitReader replay(bytes, sizeof bytes);
  VexoCode code;
  VexoReadTree(replay, code);
  for (int k = 0; k < 16; ++k) {
    // The code lists a symbol for each codeword; the encoder needs the opposite, so the entries
    // are stored by symbol.
    table.bits[code.order[k]] = w.bits[code.table][k];
    table.length[code.order[k]] = w.length[code.table][k];
  }
  return best.cost;
}

uint32_t VexoEncTableCost(int t, const uint32_t hist[16]) {
  uint8_t ideal[16];
  VexoEncSymbolOrder(hist, ideal);
  return VexoEncOrderCost(t & 15, ideal, hist).cost;
}

void VexoEncPutRun(BitWriter &bw, const EncodeTable &table, uint32_t v, uint32_t n) {
  SplitRepeat(n, [&](uint32_t s) { PutSymbol(bw, table, s); }, v);
}

void VexoEncPutBlockTypes(BitWriter &bw, const EncodeTable &table, const int16_t *values,
                          uint32_t n) {
  // Starting from last = 0 makes each call independent of the chunk before, and leading zeros
  // count as repeats at once. A 3 followed by thirteen more goes out as 3, 14, 3: the value,
  // twelve repeats, and the last one plain.
  uint32_t last = 0, pending = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = static_cast<uint32_t>(values[i]) & 15;
    if (x == last) {
      ++pending;
      continue;
    }
    VexoEncPutRun(bw, table, last, pending);
    pending = 0;
    PutSymbol(bw, table, x);
    last = x;
  }
  VexoEncPutRun(bw, table, last, pending);
}

namespace {

// The order matters: Finish goes through the bundles in this order on every block row when it
// writes their chunks.
enum Bundle { kTypes, kSubTypes, kColours, kPatterns, kMotionX, kMotionY, kIntraDC, kInterDC,
              kRuns, kBundles };

// Values per block row at most, for a plane width.
uint64_t PerRow(int bundle, uint32_t width) {
  // These maxima size the value areas and each band's room, and they also set the width of a
  // chunk's count. A raw block gives the 64 colours, a pattern block its 8 row bytes, and a 16x16
  // block one subtype. A new block type that puts more values than this would overrun its band's
  // room.
  const uint64_t b = width / 8;
  switch (bundle) {
    case kSubTypes: return width / 16;
    case kColours: return 64 * b;
    case kPatterns: return 8 * b;
    case kRuns: return 48 * b;
    default: return b;
  }
}

// Block rows coded on one thread: values go to the band's own part of each
// bundle's area, inline bits to its own side buffer. Bands coded at once
// share no cache line: a band writes its counts and bit writer on every value.
struct alignas(64) Band {
  uint32_t first_row = 0, end_row = 0, row = 0;
  int16_t *values[kBundles] = {};
  uint32_t count[kBundles] = {}, room[kBundles] = {};
  BitWriter side;
  size_t side_size = 0;
  uint64_t error = 0;  // of the band's reconstruction
  // One flag per block column, set by a half-resolution block on an even row and cleared by the
  // odd row below it.
  uint8_t *half_above = nullptr;
  bool full = false;  // a value found no room
};

struct Layout {
  uint32_t rows, blocks, bands;
  size_t values[kBundles];  // offsets (int16 units) into the value area
  size_t capacity[kBundles];
  // Byte offsets of the areas, each 8-byte aligned.
  size_t chunks_at, counts_at, side_bits_at, side_at, half_at, bands_at, total;
  size_t side_bytes;  // what the whole plane's inline bits may take
  size_t band_side_bytes, band_half_bytes;
};

// Block rows per band: even, so a half-resolution block never spans two.
constexpr uint32_t kBandRows = 2;

inline size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Divides one scratch buffer into areas. VexoEncWriterScratchBytes and PlaneWriter both take their
// numbers from here, so the size asked for and the size used agree as long as width and height are
// the same.
Layout MakeLayout(uint32_t width, uint32_t height) {
  Layout l{};
  l.rows = height / 8;
  l.blocks = (width / 8) * l.rows;
  // Rounded up: 5 block rows make 3 bands, the last with a single row.
  l.bands = (l.rows + kBandRows - 1) / kBandRows;
  size_t at = 0;
  for (int i = 0; i < kBundles; ++i) {
    l.values[i] = at;
    l.capacity[i] = static_cast<size_t>(PerRow(i, width) * l.rows);
    at += l.capacity[i];
  }
  l.chunks_at = Align8(at * 2);
  // A row closes at most one chunk, and the values left at the end may form one more, hence rows +
  // 1 ends for each bundle.
  l.counts_at = Align8(l.chunks_at + size_t{kBundles} * (l.rows + 1) * 4);
  l.side_bits_at = Align8(l.counts_at + size_t{kBundles} * l.rows * 4);
  l.side_at = Align8(l.side_bits_at + size_t{l.rows} * 8);
  l.side_bytes = size_t{l.blocks} * 320 + 64;
  l.band_side_bytes = size_t{kBandRows} * (width / 8) * 320 + 64;
  // The side area is used either whole by one band or cut into equal shares, so it takes the
  // larger of the two needs.
  l.half_at = Align8(l.side_at + std::max(l.side_bytes, l.bands * l.band_side_bytes));
  l.band_half_bytes = (width / 8 + 8 + 63) & ~size_t{63};
  l.bands_at = l.half_at + std::max<size_t>(l.bands, 1) * l.band_half_bytes;
  // A line more, for the bands' alignment.
  l.total = Align8(l.bands_at + (std::max<size_t>(l.bands, 1) + 1) * sizeof(Band));
  return l;
}

// One bundle over the whole plane: its values in plane order, where the chunks end, the histograms
// and codes, and how far writing has come.
struct BundleState {
  int16_t *values = nullptr;
  uint32_t count = 0;
  uint32_t *chunk_ends = nullptr;
  uint32_t chunks = 0;
  uint32_t *row_counts = nullptr;
  uint8_t header_bits = 0;
  // Colours use rows 0 to 15 for the high four bits, chosen by the high four bits of the colour
  // before, and row 16 for the low four. The other bundles that have codes use row 0 only.
  uint32_t hist[17][16] = {};
  uint32_t last = 0, pending = 0, high = 0;
  EncodeTable table[17];
  // remaining counts the values of the last written chunk that later rows still have to use up; a
  // new chunk is due when it reaches zero.
  uint32_t next_chunk = 0, remaining = 0;
  bool done = false;
  uint64_t bits = 0;
};

// Codes one plane. Every band must go through CodeBand once before Finish, and Error is meaningful
// only after that. The job is held by reference and the bands live in its scratch area, so both
// must outlast the writer, and two writers on the same scratch cannot be in use together.
class PlaneWriter {
 public:
  explicit PlaneWriter(const VexoEncPlaneJob &job, bool fill_only)
      : job_(job), fill_only_(fill_only), layout_(MakeLayout(job.width, job.height)) {
    Bind(layout_.bands);
  }

  uint32_t Bands() const { return band_count_; }
  uint32_t FirstRow(uint32_t band) const { return bands_[band].first_row; }
  uint32_t EndRow(uint32_t band) const { return bands_[band].end_row; }
  // Pass 1 for one band; bands may be coded at the same time.
  void CodeBand(uint32_t band);
  // Passes 2 and 3 once every band is coded; answers the byte size, or 0
  // when the plane did not fit.
  size_t Finish();
  uint64_t Error() const;

 private:
  void Bind(uint32_t bands);
  void Put(Band &band, int b, int value);
  void Gather();
  void CountRepeats(BundleState &s);
  void Count(int b, BundleState &s, int value);
  void CodeRow(Band &band, uint32_t y);
  void CodeBlock(Band &band, uint32_t x, uint32_t y, int type, uint32_t param, const uint8_t *src,
                 ptrdiff_t src_pitch, uint8_t block[64], int dx, int dy, bool half);
  void CodeRuns(Band &band, const uint8_t src[64], uint32_t param, uint8_t out[64]);
  void WriteChunk(int b, BitWriter &bw);
  void Samples();
  void Motion(Band &band, uint32_t x, uint32_t y, int &dx, int &dy);

  const VexoEncPlaneJob &job_;
  const bool fill_only_;
  const Layout layout_;
  BundleState bundles_[kBundles];
  Band *bands_ = nullptr;  // in the scratch area
  uint32_t band_count_ = 0;
  uint64_t *side_bits_ = nullptr;  // per row

 public:
  uint64_t bits_ = 0;
};

// Points the bundles and bands into the scratch area and starts the bands afresh. Finish may call
// it a second time to fall back to one band; that works only before Gather, as the bundles'
// counts, chunks and histograms are not reset here.
void PlaneWriter::Bind(uint32_t band_count) {
  uint8_t *p = job_.scratch;
  auto *values = reinterpret_cast<int16_t *>(p);
  auto *chunks = reinterpret_cast<uint32_t *>(p + layout_.chunks_at);
  auto *rows = reinterpret_cast<uint32_t *>(p + layout_.counts_at);
  side_bits_ = reinterpret_cast<uint64_t *>(p + layout_.side_bits_at);
  bands_ = reinterpret_cast<Band *>((reinterpret_cast<uintptr_t>(p + layout_.bands_at) + 63) &
                                    ~uintptr_t{63});
  for (int i = 0; i < kBundles; ++i) {
    BundleState &s = bundles_[i];
    s.values = values + layout_.values[i];
    s.chunk_ends = chunks + static_cast<size_t>(i) * (layout_.rows + 1);
    s.row_counts = rows + static_cast<size_t>(i) * layout_.rows;
    std::memset(s.row_counts, 0, layout_.rows * sizeof(uint32_t));
    // An open chunk holds at most 511 values before a row is added, so a row's maximum plus 511 is
    // the largest count the header must hold. For types in a plane 640 wide that is 80 + 511 =
    // 591.
    s.header_bits = BitLength(static_cast<uint32_t>(PerRow(i, job_.width)) + 511);
  }
  // One band is the whole plane with the whole side area.
  band_count_ = band_count;
  const uint32_t band_rows = band_count == 1 ? layout_.rows : kBandRows;
  for (uint32_t k = 0; k < band_count; ++k) {
    Band &band = *new (bands_ + k) Band{};
    band.first_row = k * band_rows;
    band.end_row = std::min(layout_.rows, band.first_row + band_rows);
    for (int i = 0; i < kBundles; ++i) {
      const uint64_t per_row = PerRow(i, job_.width);
      // Each band starts where it would if all rows above were full, so bands can write at once
      // without knowing each other's counts. Gather closes the gaps later.
      band.values[i] = bundles_[i].values + per_row * band.first_row;
      band.room[i] = static_cast<uint32_t>(per_row * (band.end_row - band.first_row));
    }
    band.side = band_count == 1
                    ? BitWriter(p + layout_.side_at, layout_.side_bytes)
                    : BitWriter(p + layout_.side_at + k * layout_.band_side_bytes, layout_.band_side_bytes);
    band.half_above = p + layout_.half_at + k * layout_.band_half_bytes;
    // The scratch area may hold anything, and a stale flag would make an odd row skip blocks that
    // were never coded.
    std::memset(band.half_above, 0, job_.width / 8 + 8);
  }
}

// Uses the same splitting as VexoEncPutRun, so the histogram counts the symbols that repeats turn
// into and not the repeats themselves.
void PlaneWriter::CountRepeats(BundleState &s) {
  SplitRepeat(s.pending, [&](uint32_t sym) { ++s.hist[0][sym]; }, s.last);
  s.pending = 0;
}

// A value without room is dropped and the band marked full, which makes Finish code a plane of
// several bands again as one.
void PlaneWriter::Put(Band &band, int b, int value) {
  if (band.count[b] >= band.room[b]) {  // cannot happen: rooms are per-row maxima
    band.full = true;
    return;
  }
  band.values[b][band.count[b]++] = static_cast<int16_t>(value);
}

// The code histograms see the values in plane order.
void PlaneWriter::Count(int b, BundleState &s, int value) {
  switch (b) {
    case kTypes:
    case kSubTypes:
      if (static_cast<uint32_t>(value) == s.last) {
        ++s.pending;
      } else {
        CountRepeats(s);
        ++s.hist[0][value & 15];
        s.last = static_cast<uint32_t>(value);
      }
      break;
    case kColours:
      // With 0x35 before it, the colour 0x3A counts symbol 3 in row 3 and symbol 10 in row 16.
      // WriteChunk picks its tables by the same rule.
      ++s.hist[s.high][(value >> 4) & 15];
      ++s.hist[16][value & 15];
      s.high = (value >> 4) & 15;
      break;
    case kPatterns:
      ++s.hist[0][value & 15];
      ++s.hist[0][(value >> 4) & 15];
      break;
    case kMotionX:
    case kMotionY:
      // Only the magnitude has a code; WriteChunk sends the sign as a bit of its own.
      ++s.hist[0][std::abs(value) & 15];
      break;
    case kRuns:
      ++s.hist[0][value & 15];
      break;
    default:
      break;
  }
}

// Joins the bands' values, counts them and cuts the chunks: one closes at
// the end of the first row that brings it to 512 values.
void PlaneWriter::Gather() {
  for (int b = 0; b < kBundles; ++b) {
    BundleState &s = bundles_[b];
    for (uint32_t k = 0; k < band_count_; ++k) {
      const Band &band = bands_[k];
      // The target never lies beyond the source, because earlier bands cannot exceed their room,
      // but the two may overlap, hence memmove. Going through the bands in order keeps later ones
      // intact until they are moved.
      std::memmove(s.values + s.count, band.values[b], band.count[b] * sizeof(int16_t));
      s.count += band.count[b];
    }
    for (uint32_t i = 0; i < s.count; ++i) Count(b, s, s.values[i]);
    uint32_t end = 0, open_start = 0;
    for (uint32_t row = 0; row < layout_.rows; ++row) {
      end += s.row_counts[row];
      // With 300 values a row, the first chunk closes after the second row with 600 values. Since
      // chunks end only at row ends, a row never needs values from two chunks of one bundle.
      if (end - open_start >= 512) {
        s.chunk_ends[s.chunks++] = end;
        open_start = end;
      }
    }
    if (s.count > open_start) s.chunk_ends[s.chunks++] = s.count;
  }
  // The last run of equal types is still pending when the values end.
  CountRepeats(bundles_[kTypes]);
  CountRepeats(bundles_[kSubTypes]);
}

// dx and dy are changed in place, so callers must predict after this call to use the vector that
// was put. At x = 0 a negative dx becomes 0.
void PlaneWriter::Motion(Band &band, uint32_t x, uint32_t y, int &dx, int &dy) {
  // Vectors stay inside the plane and within the coded range.
  dx = std::clamp(dx, std::max(-kMotionRange, -static_cast<int>(x)),
                  std::min(kMotionRange, static_cast<int>(job_.width - 8 - x)));
  dy = std::clamp(dy, std::max(-kMotionRange, -static_cast<int>(y)),
                  std::min(kMotionRange, static_cast<int>(job_.height - 8 - y)));
  Put(band, kMotionX, dx);
  Put(band, kMotionY, dy);
}

void PlaneWriter::CodeRuns(Band &band, const uint8_t src[64], uint32_t param, uint8_t out[64]) {
  // Bits 8 to 11 hold the scan and the low byte the threshold: 0x0305 is scan 3 with threshold 5.
  const int scan = (param >> 8) & 15;
  const uint8_t *order = kBlockScans[scan];
  uint8_t scanned[64], q[64];
  for (int i = 0; i < 64; ++i) scanned[i] = src[order[i]];
  RunTables tables(scanned);
  QuantizeRuns(tables, static_cast<int>(param & 255), q);
  band.side.Put(static_cast<uint32_t>(scan), 4);
  // A run puts its colour once, other segments put each of their values. The flag goes inline,
  // while lengths and colours go to their bundles.
  const bool single = RunSegments(q, [&](int start, int length, bool run) {
    band.side.Bit(run);
    Put(band, kRuns, length - 1);
    if (run) {
      Put(band, kColours, q[start]);
    } else {
      for (int i = 0; i < length; ++i) Put(band, kColours, q[start + i]);
    }
  });
  // A single value left at the end goes as a bare colour, with neither flag nor length.
  if (single) Put(band, kColours, q[63]);
  // The values lie in scan order, so they are spread back to their places in the block.
  for (int i = 0; i < 64; ++i) out[order[i]] = q[i];
}

// Codes one 8x8 block (or the 8x8 samples of a half-resolution block) and
// leaves its reconstruction in `block`.
void PlaneWriter::CodeBlock(Band &band, uint32_t x, uint32_t y, int type, uint32_t param, const uint8_t *src,
                            ptrdiff_t src_pitch, uint8_t block[64], int dx, int dy, bool half) {
  const ptrdiff_t pitch = job_.width;
  uint8_t s[64];
  for (int r = 0; r < 8; ++r) std::memcpy(s + 8 * r, src + r * src_pitch, 8);
  // The types that read ref never get here without a reference: CodeRow turns them into fill
  // blocks, and the half-resolution subtypes leave them out.
  const uint8_t *ref = job_.reference ? job_.reference : job_.reconstruction;
  auto predict = [&](uint8_t mot[64]) {
    const uint8_t *p = ref + (int64_t{y} + dy) * pitch + x + dx;
    for (int r = 0; r < 8; ++r) std::memcpy(mot + 8 * r, p + r * pitch, 8);
  };
  switch (type) {
    case kTypeSkip: {
      // A skipped block puts no values and ignores the vector: it copies the same place in the
      // reference.
      const uint8_t *p = ref + int64_t{y} * pitch + x;
      for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, p + r * pitch, 8);
      return;
    }
    case kTypeMotion:
      Motion(band, x, y, dx, dy);
      predict(block);
      return;
    case kTypeRun:
      CodeRuns(band, s, param, block);
      return;
    case kTypeResidue: {
      Motion(band, x, y, dx, dy);
      uint8_t mot[64];
      predict(mot);
      int8_t residual[64];
      // The difference wraps to 8 bits and adding it wraps back: 250 over 10 gives -16, whose byte
      // is 240, and 10 + 240 is 250 again.
      for (int i = 0; i < 64; ++i) residual[i] = static_cast<int8_t>(s[i] - mot[i]);
      uint8_t bytes[512];
      // The residue is written to a local buffer first and read back by the decoding routine. That
      // gives the residue that count steps really produce, and BitsConsumed tells how many bits
      // they take, so only those, with the 7 bits of the count, are copied to the side buffer.
      BitWriter bw(bytes, sizeof bytes);
      const uint32_t count = param & 127;
      bw.Put(count, 7);
      if (!VexoEncPutResidue(residual, bw)) bw.Put(0, 7);  // shift 0, four empty entries
      bw.Finish();
      BitReader br(bytes, sizeof bytes);
      br.Bits(7);
      int8_t residue[64];
      VexoEncDecodeBack(count, br, residue);
      BitReader copy(bytes, sizeof bytes);
      VexoEncCopyBits(band.side, copy, br.BitsConsumed());
      for (int i = 0; i < 64; ++i)
        block[i] = static_cast<uint8_t>(mot[i] + static_cast<uint8_t>(residue[i]));
      return;
    }
    case kTypeIntra: {
      int32_t transform[64];
      VexoEncForwardDCT(s, transform);
      alignas(16) int16_t coeffs[64];
      const int q = static_cast<int>(param & 15);
      VexoEncQuantizeIntra(q, coeffs, transform);
      // The DC value goes to its bundle, where WriteChunk codes it as a difference from the one
      // before; the call below writes the block's inline coefficient bits.
      Put(band, kIntraDC, coeffs[0]);
      VexoEncPutDCT(coeffs, band.side);
      band.side.Put(static_cast<uint32_t>(q), 4);
      // The block is rebuilt from the quantised coefficients, so the reconstruction carries the
      // coding loss instead of the source's exact samples.
      job_.kernels->idct.put(coeffs, IntraQuant(q), block, 8);
      return;
    }
    case kTypeInter: {
      Motion(band, x, y, dx, dy);
      alignas(16) uint8_t mot[64];
      predict(mot);
      int8_t residual[64];
      for (int i = 0; i < 64; ++i) residual[i] = static_cast<int8_t>(s[i] - mot[i]);
      int32_t transform[64];
      VexoEncForwardDCTResidual(residual, transform);
      alignas(16) int16_t coeffs[64];
      const int q = static_cast<int>(param & 15);
      VexoEncQuantizeInter(q, coeffs, transform);
      Put(band, kInterDC, coeffs[0]);
      VexoEncPutDCT(coeffs, band.side);
      band.side.Put(static_cast<uint32_t>(q), 4);
      job_.kernels->idct.add(coeffs, InterQuant(q), block, 8, mot, 8);
      return;
    }
    case kTypePattern: {
      uint8_t colours[2], bytes[8];
      // The low byte of param is one colour and the high byte the other, as the search packed
      // them: 0xC820 means 32 and 200.
      CodePattern(s, static_cast<uint8_t>(param & 255), static_cast<uint8_t>(param >> 8), colours,
                  bytes, block);
      Put(band, kColours, colours[0]);
      Put(band, kColours, colours[1]);
      for (int r = 0; r < 8; ++r) Put(band, kPatterns, bytes[r]);
      return;
    }
    case kTypeRaw:
      for (int i = 0; i < 64; ++i) Put(band, kColours, s[i]);
      std::memcpy(block, s, 64);
      return;
    default: {  // fill, and the stand-in for a choice that cannot be coded here
      uint8_t colour = static_cast<uint8_t>(param & 255);
      if (type != kTypeFill) {
        uint32_t sum = 0;
        for (int i = 0; i < 64; ++i) sum += s[i];
        colour = static_cast<uint8_t>(sum / 64);
      }
      Put(band, kColours, colour);
      std::memset(block, colour, 64);
      (void)half;
      return;
    }
  }
}

// These subtypes are coded from the block's own samples, with no vector and no reference, which is
// why CodeRow can pass a zero vector for them.
inline bool HalfSubtype(uint32_t t) {
  return t == kTypeRun || t == kTypeIntra || t == kTypeFill || t == kTypePattern || t == kTypeRaw;
}

// Codes one block row from left to right, putting a type for each step and writing the
// reconstruction. A choice that cannot be coded at its place becomes a fill block, so every block
// gets valid output whatever the records say.
void PlaneWriter::CodeRow(Band &band, uint32_t y) {
  const uint32_t bx = job_.width / 8;
  const ptrdiff_t pitch = job_.width;
  const VexoEncBlockRecord *rec = job_.records + size_t{y / 8} * bx;
  const bool odd = (y / 8) & 1;
  for (uint32_t x = 0; x < job_.width;) {
    const uint32_t col = x / 8;
    const VexoEncBlockRecord &r = rec[col];
    const uint8_t *src = job_.source + int64_t{y} * pitch + x;
    uint8_t *dst = job_.reconstruction + int64_t{y} * pitch + x;
    if (odd && band.half_above[col]) {  // the area was written by the row above
      band.half_above[col] = 0;
      // The lower half of a 16x16 block repeats the type but puts no subtype and no data.
      Put(band, kTypes, kTypeHalf);
      x += 16;
      continue;
    }
    // kTypeFill + 16 is an internal mark for a fill with the block's mean colour. The stream gets
    // plain kTypeFill for it.
    uint32_t type = fill_only_ ? static_cast<uint32_t>(kTypeFill + 16) : r.chosen_type;
    if (!job_.reference && !fill_only_ &&
        (type == kTypeSkip || type == kTypeMotion || type == kTypeResidue || type == kTypeInter))
      type = kTypeFill + 16;
    if (type == kTypeHalf) {
      // A half-resolution choice is spread over two records: the subtype stands in the right
      // neighbour's chosen_type, the parameter in the block's own record. At the last column there
      // is no neighbour, and 0 is used.
      const uint32_t sub = col + 1 < bx ? rec[col + 1].chosen_type : 0;
      // The block must start on an even row and an even column and lie wholly inside the plane. As
      // bands begin on even rows, its second row is then in the same band and finds the flag set
      // below.
      if (!odd && x % 16 == 0 && x + 16 <= job_.width && y + 16 <= job_.height &&
          HalfSubtype(sub)) {
        Put(band, kTypes, kTypeHalf);
        Put(band, kSubTypes, static_cast<int>(sub));
        uint8_t half[64], block[64];
        VexoEncHalveBlock(src, pitch, half);
        CodeBlock(band, x, y, static_cast<int>(sub), r.chosen_param, half, 8, block, 0, 0, true);
        VexoEncDoubleBlock(block, dst, pitch);
        band.half_above[col] = 1;
        x += 16;
        continue;
      }
      type = kTypeFill + 16;
    }
    if (type > kTypeRaw && type != kTypeFill + 16) type = kTypeFill + 16;
    const bool stand_in = type == kTypeFill + 16;
    Put(band, kTypes, stand_in ? kTypeFill : static_cast<int>(type));
    uint8_t block[64];
    // The 16 takes CodeBlock to its default case with a type other than kTypeFill, and so to the
    // mean.
    CodeBlock(band, x, y, stand_in ? 16 : static_cast<int>(type), r.chosen_param, src, pitch, block,
              r.dx, r.dy, false);
    for (int k = 0; k < 8; ++k) std::memcpy(dst + k * pitch, block + 8 * k, 8);
    x += 8;
  }
}

// Writes the bundle's next chunk: the count, then the values in the bundle's own format. It
// advances next_chunk and sets remaining, so Finish must call it only when the chunk before is
// used up.
void PlaneWriter::WriteChunk(int b, BitWriter &bw) {
  BundleState &s = bundles_[b];
  const uint64_t start_bits = bw.BitCount();
  // A count of zero ends the bundle, and done keeps later rows from writing it again.
  if (s.next_chunk >= s.chunks) {
    bw.Put(0, s.header_bits);
    s.done = true;
    s.bits += bw.BitCount() - start_bits;
    return;
  }
  const uint32_t from = s.next_chunk ? s.chunk_ends[s.next_chunk - 1] : 0;
  const uint32_t to = s.chunk_ends[s.next_chunk++];
  const uint32_t n = to - from;
  const int16_t *v = s.values + from;
  s.remaining = n;
  bw.Put(n, s.header_bits);
  bool all_zero = true, all_same = true;
  for (uint32_t i = 0; i < n; ++i) {
    all_zero &= v[i] == 0;
    all_same &= v[i] == v[0];
  }
  const EncodeTable &code = s.table[0];
  switch (b) {
    case kTypes:
    case kSubTypes: {
      // A chunk of zeros takes five bits after its count: the flag and the 4-bit value 0.
      if (all_zero) {
        bw.Put(1, 1);
        bw.Put(0, 4);
        break;
      }
      bw.Bit(0);
      VexoEncPutBlockTypes(bw, code, v, n);
      break;
    }
    case kRuns:
    case kMotionX:
    case kMotionY:
      if (all_zero) {
        bw.Put(1, 1);
        bw.Put(0, 4);
        break;
      }
      bw.Bit(0);
      for (uint32_t i = 0; i < n; ++i) {
        const int x = v[i];
        PutSymbol(bw, code, static_cast<uint32_t>(std::abs(x)));
        // For -3 this sends symbol 3 and then a 1. Zero has no sign bit, and run lengths are never
        // negative.
        if (b != kRuns && x != 0) bw.Bit(x < 0);
      }
      break;
    case kColours: {
      auto colour = [&](int c) {
        PutSymbol(bw, s.table[s.high], static_cast<uint32_t>(c >> 4) & 15);
        PutSymbol(bw, s.table[16], static_cast<uint32_t>(c) & 15);
        // The context carries over from chunk to chunk, so chunks must be written in order.
        s.high = static_cast<uint32_t>(c >> 4) & 15;
      };
      bw.Bit(all_same);
      if (all_same) {
        colour(v[0]);
      } else {
        for (uint32_t i = 0; i < n; ++i) colour(v[i]);
      }
      break;
    }
    case kPatterns:
      for (uint32_t i = 0; i < n; ++i) {
        PutSymbol(bw, code, static_cast<uint32_t>(v[i]) & 15);
        PutSymbol(bw, code, (static_cast<uint32_t>(v[i]) >> 4) & 15);
      }
      break;
    default: {  // DC
      if (b == kIntraDC)
        bw.Put(static_cast<uint32_t>(v[0]) & 2047, 11);
      else
        bw.Signed(v[0], 10);
      // After the first value the differences go in groups of up to eight, each with one 4-bit
      // width for all. 100, 103, 101 gives 3 and -2, both 2 bits wide. A width of 0 means no
      // change throughout, and no differences follow.
      for (uint32_t i = 1; i < n; i += 8) {
        const uint32_t m = std::min<uint32_t>(8, n - i);
        int diff[8];
        unsigned w = 0;
        for (uint32_t j = 0; j < m; ++j) {
          diff[j] = static_cast<int16_t>(static_cast<uint16_t>(v[i + j] - v[i + j - 1]));
          w = std::max(w, BitLen(static_cast<uint32_t>(std::abs(diff[j]))));
        }
        bw.Put(w, 4);
        if (w)
          for (uint32_t j = 0; j < m; ++j) bw.Signed(diff[j], w);
      }
      break;
    }
  }
  s.bits += bw.BitCount() - start_bits;
}

// Feeds the bits that the chunks really took back into the job's rate model, where there is one.
// Bundles with ten values or fewer are passed over. The bits include chunk counts and flags but
// not the code descriptions.
void PlaneWriter::Samples() {
  VexoMakeRateModel *m = job_.model;
  if (!m) return;
  auto sample = [&](VexoMakeRateSlot &slot, const BundleState &s, uint32_t limit = 10) {
    if (s.count > limit) RateSample(slot, static_cast<uint32_t>(s.bits), s.count + 1);
  };
  sample(m->type, bundles_[kTypes]);
  sample(m->subtype, bundles_[kSubTypes]);
  const BundleState &c = bundles_[kColours];
  if (c.count > 10) {
    m->colour.measured = static_cast<int32_t>(std::min<uint64_t>(c.bits, 0x7FFFFFFF));
    m->colour.count = static_cast<int32_t>(c.count + 1);
  }
  const BundleState &p = bundles_[kPatterns];
  // Patterns are counted per block of eight bytes: more than 87 values means at least 11 blocks,
  // which matches the limit of ten elsewhere.
  if (p.count > 87) RateSample(m->pattern, static_cast<uint32_t>(p.bits), p.count / 8 + 1);
  sample(m->intra, bundles_[kIntraDC]);
  sample(m->inter, bundles_[kInterDC]);
  sample(m->run, bundles_[kRuns]);
  const BundleState &mx = bundles_[kMotionX], &my = bundles_[kMotionY];
  // A vector is one x and one y value, so the bits of both are added and divided over the number
  // of vectors.
  if (my.count > 10) {
    uint64_t bits = my.bits;
    if (mx.count > 10) bits += mx.bits;
    RateSample(m->motion, static_cast<uint32_t>(bits), my.count + 1);
  }
}

// Codes the band's rows and notes for each how many values and inline bits it added, which Finish
// needs to interleave them. It writes only its own rows of the shared arrays, so bands can run at
// the same time.
void PlaneWriter::CodeBand(uint32_t k) {
  Band &band = bands_[k];
  for (band.row = band.first_row; band.row < band.end_row; ++band.row) {
    const uint64_t start = band.side.BitCount();
    uint32_t counts[kBundles];
    std::copy_n(band.count, kBundles, counts);
    CodeRow(band, band.row * 8);
    side_bits_[band.row] = band.side.BitCount() - start;
    for (int b = 0; b < kBundles; ++b) bundles_[b].row_counts[band.row] = band.count[b] - counts[b];
  }
  band.side_size = band.side.Finish();
  // While the rows are still in the cache.
  const size_t at = size_t{band.first_row} * 8 * job_.width;
  band.error = VexoEncBlockError((band.end_row - band.first_row) * 8, job_.source + at,
                                 job_.reconstruction + at, job_.width);
}

uint64_t PlaneWriter::Error() const {
  uint64_t sum = 0;
  for (uint32_t k = 0; k < band_count_; ++k) sum += bands_[k].error;
  return sum;
}

// Must run after all bands, on one thread. The result is 0 when either the inline bits or the
// finished stream ran out of space; the rate model is then left as it was.
size_t PlaneWriter::Finish() {
  bool split_failed = false;
  for (uint32_t k = 0; k < band_count_ && band_count_ > 1; ++k)
    split_failed |= bands_[k].full || bands_[k].side.Overflow();
  if (split_failed) {
    // A band ran out of its share: the plane is coded again as one band.
    Bind(1);
    CodeBand(0);
  }
  for (uint32_t k = 0; k < band_count_; ++k)
    if (bands_[k].side.Overflow()) return 0;
  Gather();
  // Pass 2: the codes.
  BitWriter out(job_.output, job_.output_capacity);
  // The two DC bundles are missing because they use no codes. Six single tables and the 17 for
  // colours make 23 descriptions.
  const int coded[] = {kTypes, kSubTypes, kColours, kPatterns, kMotionX, kMotionY, kRuns};
  for (int b : coded) {
    BundleState &s = bundles_[b];
    if (b == kColours) {
      for (int h = 0; h < 17; ++h) VexoEncChooseHuffman(s.table[h], out, s.hist[h]);
      // Counting left the last colour's high bits here; writing has to start from 0 as counting
      // did.
      s.high = 0;
    } else {
      VexoEncChooseHuffman(s.table[0], out, s.hist[0]);
    }
  }
  // Pass 3: per row the chunks the decoder refills, then the inline bits.
  for (uint32_t k = 0; k < band_count_; ++k) {
    const Band &band = bands_[k];
    BitReader side(band.side.Data(), band.side_size);
    for (uint32_t row = band.first_row; row < band.end_row; ++row) {
      for (int b = 0; b < kBundles; ++b) {
        BundleState &s = bundles_[b];
        // A chunk of 600 values over two rows of 300 is written before the first, and the next one
        // before the third. The values thus stand in the stream ahead of the inline bits of the
        // rows that use them.
        if (!s.done && s.remaining == 0) WriteChunk(b, out);
        s.remaining -= std::min(s.remaining, s.row_counts[row]);
      }
      VexoEncCopyBits(out, side, side_bits_[row]);
    }
  }
  bits_ = out.BitCount();
  const size_t size = out.Finish();
  if (out.Overflow()) return 0;
  Samples();
  return size;
}

}  // namespace

namespace kyr {

size_t VexoEncPlaneBound(uint32_t width, uint32_t height) {
  // Per 8x8 block at most ~2300 bits of coefficients and inline bits, or
  // 64 colours of 14 bits with their runs; per row the nine chunk headers;
  // per plane the 23 code descriptions.
  const size_t blocks = size_t{width / 8} * (height / 8);
  // That is 2560 bits a block and 256 bits a row. The descriptions, at no more than 56 bits each,
  // take at most 23 * 56 = 1288 bits, or 161 of the 256 bytes.
  return blocks * 320 + size_t{height / 8} * 32 + 256;
}

size_t VexoEncWriterScratchBytes(uint32_t width, uint32_t height) {
  return MakeLayout(width, height).total;
}

}  // namespace kyr

void VexoEncPrepareTables() {
  // The codeword table is built on the first call; doing it here keeps that work out of the first
  // plane's coding.
  Words();
  kyr::IntraQuant(0);
  kyr::ForwardIntraQuant(0);
}

namespace {

// The reference, the rate model, the result pointers and before_rows may be null, so they are not
// asked for here.
bool JobUsable(const VexoEncPlaneJob &job) {
  return job.output && job.scratch && job.records && job.source && job.reconstruction && job.kernels &&
         job.width % 8 == 0 && job.height % 8 == 0 && job.width != 0 && job.height != 0;
}

// Passes 2 and 3 of a plane whose bands are coded, with the backstop: a
// plane that did not fit is coded again in fill blocks.
size_t FinishPlane(const VexoEncPlaneJob &job, PlaneWriter &writer) {
  size_t size = writer.Finish();
  // Both are read before the second writer is built, as that one places its bands over the first
  // writer's in the same scratch area.
  uint64_t bits = writer.bits_, error = writer.Error();
  if (!size) {
    PlaneWriter fill(job, true);
    for (uint32_t k = 0; k < fill.Bands(); ++k) fill.CodeBand(k);
    size = fill.Finish();
    bits = fill.bits_;
    // The fill pass has overwritten the reconstruction, so the earlier error no longer applies. If
    // even this pass does not fit, the size stays 0.
    error = fill.Error();
  }
  if (job.bits) *job.bits = bits;
  if (job.error) *job.error = error;
  return size;
}

}  // namespace

size_t VexoEncEncodePlane(const VexoEncPlaneJob &job) {
  size_t size = 0;
  VexoEncWorkers single(1);
  VexoEncEncodePlanes(&job, 1, &size, single);
  return size;
}

void VexoEncEncodePlanes(const VexoEncPlaneJob *jobs, int count, size_t *sizes, VexoEncWorkers &workers) {
  count = std::min(count, int{kPlaneKinds});
  std::optional<PlaneWriter> writers[kPlaneKinds];
  uint32_t first_task[kPlaneKinds + 1] = {};  // plane p's bands are tasks [first_task[p], first_task[p + 1])
  for (int p = 0; p < count; ++p) {
    sizes[p] = 0;
    // An unusable job gets no writer and no tasks, so its size stays 0 while the other planes go
    // on.
    if (JobUsable(jobs[p])) writers[p].emplace(jobs[p], false);
    // Planes with 3 and 2 bands give 0, 3, 5, so task 4 is band 1 of plane 1. A plane without
    // bands has equal bounds and is stepped over in the search for p.
    first_task[p + 1] = first_task[p] + (writers[p] ? writers[p]->Bands() : 0);
  }
  // The thread that codes a plane's last band finishes the plane, while
  // the others go on with the bands of the planes after it.
  std::atomic<uint32_t> bands_left[kPlaneKinds];
  for (int p = 0; p < kPlaneKinds; ++p) bands_left[p] = p < count ? first_task[p + 1] - first_task[p] : 0;
  workers.ForEach(first_task[count], [&](uint32_t i) {
    int p = 0;
    while (i >= first_task[p + 1]) ++p;
    const uint32_t band = i - first_task[p];
    if (jobs[p].before_rows) (*jobs[p].before_rows)(writers[p]->FirstRow(band), writers[p]->EndRow(band));
    writers[p]->CodeBand(band);
    // Exactly one thread sees the count fall from 1. The acquire and release order lets it see all
    // that the other threads wrote for their bands before it joins them.
    if (bands_left[p].fetch_sub(1, std::memory_order_acq_rel) == 1) sizes[p] = FinishPlane(jobs[p], *writers[p]);
  });
}
