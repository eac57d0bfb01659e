// Test-only writer of Vexo plane bitstreams, built from the decoder's
// description of the format (bit order, codes, bundles, block types and the
// bit-plane coders) so that tests do not check the decoder against itself.
// Header-only so that benchmarks can build synthetic frames with it too.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kyrtest {

// Bits are packed from the least significant bit of little-endian 32-bit
// words; a value's bit 0 goes first.
class BitWriter {
 public:
  // Bits of value above the low n are dropped without a check, so callers keep values in range.
  // Put(6, 3) emits 0, 1, 1.
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  void Bit(uint32_t b) { bits_.push_back(static_cast<uint8_t>(b & 1)); }
  // Magnitude of n bits, then a sign bit (1 = negative) when nonzero.
  void Signed(int32_t v, unsigned n) {
    // A zero has no sign bit: Signed(-5, 4) is 1, 0, 1, 0 and then 1, while Signed(0, 4) is just
    // four zero bits.
    Put(static_cast<uint32_t>(std::abs(v)), n);
    if (v != 0) Bit(v < 0);
  }
  // The text is in stream order, so unlike Put nothing is reversed: "1000" emits its 1 first.
  void Codeword(const char *text) {
    for (const char *c = text; *c; ++c) Bit(*c == '1');
  }
  void Append(const BitWriter &other) {
    bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end());
  }
  size_t size() const { return bits_.size(); }
  // Filling each byte from its lowest bit gives the same layout as little-endian words filled from
  // bit 0. 33 bits make 8 bytes; an empty writer gives none.
  std::vector<uint8_t> Bytes() const {  // padded to whole 32-bit words
    std::vector<uint8_t> out((bits_.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// Bits needed to hold x: 0 for 0, 3 for 5, 8 for 255.
inline unsigned BitLen(uint32_t x) {
  unsigned n = 0;
  while (x) {
    ++n;
    x >>= 1;
  }
  return n;
}

// Codewords 0-15 of the 16 tables, in reading order.
inline const char *TableCodeword(int table, int k) {
  // Row 0 spells k in four bits, lowest first, so it matches Put(k, 4). In the other rows the
  // words do not get shorter as k grows, so an order with the frequent symbols first saves bits.
  // Neither index is checked.
  static const char *const kTables[16][16] = {
      {"0000", "1000", "0100", "1100", "0010", "1010", "0110", "1110", "0001", "1001", "0101",
       "1101", "0011", "1011", "0111", "1111"},
      {"0", "1000", "11000", "10100", "11100", "10010", "11010", "10110", "11110", "11001",
       "10101", "11101", "10011", "11011", "10111", "11111"},
      {"00", "01", "1000", "1001", "10100", "10101", "10110", "10111", "11000", "11001",
       "11010", "11011", "11100", "11101", "11110", "11111"},
      {"00", "010", "011", "1000", "1001", "1010", "10110", "10111", "11000", "11001", "11010",
       "11011", "11100", "11101", "11110", "11111"},
      {"000", "001", "010", "011", "1000", "1001", "1010", "1011", "11000", "11001", "11010",
       "11011", "11100", "11101", "11110", "11111"},
      {"000", "001", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100",
       "1101", "11100", "11101", "11110", "11111"},
      {"00", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "11010",
       "11011", "11100", "11101", "11110", "11111"},
      {"0", "100", "101", "11000", "11001", "11010", "110110", "110111", "111000", "111001",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"0", "10", "11000", "11001", "110100", "110101", "110110", "110111", "111000", "111001",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"0", "100", "1010", "1011", "11000", "11001", "11010", "11011", "111000", "111001",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"00", "01", "100", "1010", "1011", "11000", "11001", "11010", "11011", "11100",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"0", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011", "11100",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"00", "01", "10", "11000", "11001", "11010", "110110", "110111", "111000", "111001",
       "111010", "111011", "111100", "111101", "111110", "111111"},
      {"0", "100", "101", "110", "111000", "111001", "111010", "111011", "1111000", "1111001",
       "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
      {"0", "100", "101", "110", "11100", "111010", "1110110", "1110111", "1111000", "1111001",
       "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
      {"00", "01", "100", "101", "110", "111000", "111001", "111010", "111011", "111100",
       "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
  };
  return kTables[table][k];
}

// A 16-symbol code: codeword k stands for order[k].
struct Code {
  int table = 0;
  // Must stay a permutation of 0-15: WriteSymbol searches it, and WriteDescription takes the
  // values it does not list to be the remaining ones.
  std::array<uint8_t, 16> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

  // The word sent is that of the symbol's place k, not of the symbol. With order {3, 0, 1, ...}
  // and table 1, symbol 3 goes out as "0" and symbol 0 as "1000".
  void WriteSymbol(BitWriter &w, uint32_t symbol) const {
    for (int k = 0; k < 16; ++k)
      if (order[k] == symbol) return w.Codeword(TableCodeword(table, k));
    assert(false && "symbol not in the order");
  }
  // The code's description: table 0 alone; else the listed form when the
  // order is a short list followed by the rest ascending, or the pair form
  // without swaps for the identity.
  void WriteDescription(BitWriter &w) const {
    w.Put(static_cast<uint32_t>(table), 4);
    // Nothing of the order is written for table 0, so a reader cannot learn of one other than the
    // identity.
    if (table == 0) return;
    // Tries the shortest list first, comparing the tail with the unlisted values in ascending
    // order. {3, 0, 1, 2, 4, ...} fits at length 1 and becomes a 1 bit, the length code 0 and the
    // value 3.
    for (int listed = 1; listed <= 8; ++listed) {
      bool used[16] = {};
      for (int i = 0; i < listed; ++i) used[order[i]] = true;
      int next = listed;
      bool fits = true;
      for (int s = 0; s < 16 && fits; ++s)
        if (!used[s]) fits = order[next++] == s;
      if (!fits) continue;
      if (listed == 1 && order[0] == 0) break;  // the identity: pair form
      w.Bit(1);
      w.Put(static_cast<uint32_t>(listed - 1), 3);
      for (int i = 0; i < listed; ++i) w.Put(order[i], 4);
      return;
    }
    w.Bit(0);
    w.Put(0, 2);
    // Each bit tells whether the pair (2i, 2i + 1) is swapped, so an order that gets here may
    // differ from the identity only by such swaps.
    for (int i = 0; i < 8; ++i) w.Bit(order[2 * i] != 2 * i);
    assert(order[0] <= 1 && "order not writable in these forms");
  }
};

struct ListEntry {
  int index;
  int mode;  // 0 tree, 1 quad, 2 group, 3 single, -1 empty
};

// One pass of either bit-plane coder over its list, front to back (the back
// grows during the pass; entries put in front wait for the next pass).
// `sig(lo, hi)` answers whether any index in [lo, hi) becomes significant in
// this pass; `value(j)` writes the newly significant index j and answers
// false to stop the coder.
template <typename Sig, typename Value>
inline bool WritePass(BitWriter &w, std::vector<ListEntry> &list, const Sig &sig,
                      const Value &value) {
  // Put aside rather than inserted, so that the walk below does not meet them in this pass and its
  // index i does not shift.
  std::vector<ListEntry> added_front;
  // Codes four indices one by one. The flag is the reverse of the one for whole entries: 0 means
  // significant and is followed by the value, 1 puts the index off as a single entry.
  auto group = [&](int k) {
    for (int j = k; j < k + 4; ++j) {
      if (sig(j, j + 1)) {
        w.Bit(0);
        if (!value(j)) return false;
      } else {
        w.Bit(1);
        added_front.push_back({j, 3});
      }
    }
    return true;
  };
  bool go_on = true;
  // The size is read afresh each round, so groups appended below are coded in this same pass.
  // Example: {24, 0} with only index 30 significant sends 1 for the tree, four 1s for 24-27, 1 for
  // the quad at 28, 1 for its first group, then 1, 1, 0 with the value, and 1 for 28-31; the
  // groups at 32, 36 and 40 each send a 0 at the end of the list.
  for (size_t i = 0; i < list.size() && go_on; ++i) {
    for (;;) {
      // Looked up again each round, because push_back may move the list's storage and leave an
      // older reference dangling.
      ListEntry &e = list[i];
      if (e.mode < 0) break;
      const int k = e.index;
      const int span = e.mode == 0 ? 20 : e.mode == 1 ? 16 : e.mode == 2 ? 4 : 1;
      const bool s = sig(k, k + span);
      // A 0 leaves the entry unchanged for the next pass; a 1 splits it or uses it up.
      w.Bit(s);
      if (!s) break;
      if (e.mode == 0) {
        // The slot becomes the remaining 16 indices before the first four are coded, so the next
        // round of the inner loop asks about those 16 at once.
        e = {k + 4, 1};
        if (!group(k)) {
          go_on = false;
          break;
        }
        continue;
      }
      if (e.mode == 1) {
        // The slot is changed before the pushes, while e is still valid. This first group is coded
        // next, the other three after everything now in the list.
        e = {k, 2};
        list.push_back({k + 4, 2});
        list.push_back({k + 8, 2});
        list.push_back({k + 12, 2});
        continue;
      }
      if (e.mode == 2) {
        // Emptied because group() either writes each index or puts it aside as a single entry; a
        // live entry would code them twice.
        e.mode = -1;
        if (!group(k)) go_on = false;
        break;
      }
      e.mode = -1;
      if (!value(k)) go_on = false;
      break;
    }
  }
  // Entries put in front during the pass precede the older front ones, the
  // latest first.
  std::vector<ListEntry> rebuilt;
  for (size_t i = added_front.size(); i-- > 0;) rebuilt.push_back(added_front[i]);
  rebuilt.insert(rebuilt.end(), list.begin(), list.end());
  list.swap(rebuilt);
  return go_on;
}

// Bit-plane coefficient writer: mirrors the reader's coding list.
// Writes the coefficients of positions 1-63 (coeffs by position).
inline void WriteCoeffs(BitWriter &w, const int16_t coeffs[64], const uint8_t order[64]) {
  // Reordered from position to coding index, the numbering the list works in. Index 0 is left out,
  // as the callers send it through a DC bundle.
  int v[64] = {};
  int top = 0;
  for (int k = 1; k < 64; ++k) {
    v[k] = coeffs[order[k]];
    top = std::max(top, std::abs(v[k]));
  }
  // The largest magnitude sets the number of passes: top = 9 gives n = 4 and bars of 8, 4, 2 and
  // 1. Four bits hold n, hence the limit of 15, or magnitudes up to 32767.
  const int n = static_cast<int>(BitLen(static_cast<uint32_t>(top)));
  assert(n <= 15);
  w.Put(static_cast<uint32_t>(n), 4);
  if (n == 0) return;
  // Three trees of 20 cover 4-63; 1, 2 and 3 start as single entries because index 0 is not coded
  // here.
  std::vector<ListEntry> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
  for (int b = n - 1; b >= 0; --b) {
    const int bar = 1 << b;
    WritePass(
        w, list,
        [&](int lo, int hi) {
          for (int j = lo; j < hi; ++j)
            if (std::abs(v[j]) >= bar && std::abs(v[j]) < 2 * bar) return true;
          return false;
        },
        [&](int j) {
          // The pass implies the bar itself, so just the b bits below it are sent, then the sign:
          // -5 turns up at bar 4 and sends 1 in two bits, then a 1. The value is complete at once,
          // so no later pass refines it.
          if (b > 0) w.Put(static_cast<uint32_t>(std::abs(v[j]) - bar), static_cast<unsigned>(b));
          w.Bit(v[j] < 0);
          return true;
        });
  }
}

// Writes a residue (values by coding index) with s + 1 passes, stopping
// after count + 1 applied masks. Answers the residue the reader will hold.
inline std::array<int8_t, 64> WriteResidue(BitWriter &w, const int8_t values[64], unsigned s,
                                           uint32_t count) {
  std::array<int8_t, 64> got{};
  w.Put(s, 3);
  // Unlike in the coefficient list, indices 0-3 start as one group, so all 64 are covered.
  std::vector<ListEntry> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
  std::vector<int> nonzero;
  uint32_t applied = 0;
  // For s = 7 the cast gives -128 and the right shifts keep the mask negative, so m takes its
  // magnitude for the bit tests, while got is built from the signed mask.
  int8_t mask = static_cast<int8_t>(static_cast<uint8_t>(1u << s));
  for (unsigned pass = 0; pass <= s; ++pass, mask = static_cast<int8_t>(mask >> 1)) {
    const int m = std::abs(static_cast<int>(mask));
    // Indices found in earlier passes get one more bit each before new ones are looked for. The
    // value 5 with s = 2 is held as 4, 4 and then 5 after the three passes.
    for (int j : nonzero) {
      const bool bit = (std::abs(static_cast<int>(values[j])) & m) != 0;
      w.Bit(bit);
      if (!bit) continue;
      got[j] = static_cast<int8_t>(got[j] >= 0 ? got[j] + mask : got[j] - mask);
      // A zero bit does not count as an application. Reaching count + 1 ends the stream at once,
      // even in the middle of a pass.
      if (++applied == count + 1) return got;
    }
    const bool go_on = WritePass(
        w, list,
        [&](int lo, int hi) {
          for (int j = lo; j < hi; ++j) {
            const int a = std::abs(static_cast<int>(values[j]));
            // A magnitude of 2 << s or more meets this test in no pass, so it is not coded and
            // stays 0 in the result.
            if (a >= m && a < 2 * m) return true;
          }
          return false;
        },
        [&](int j) {
          const bool negative = values[j] < 0;
          w.Bit(negative);
          got[j] = static_cast<int8_t>(negative ? -mask : mask);
          nonzero.push_back(j);
          return ++applied != count + 1;
        });
    if (!go_on) return got;
  }
  return got;
}

// Applications a full residue needs (for choosing its count).
inline uint32_t ResidueApplications(const int8_t values[64], unsigned s) {
  // Each set bit from s down to 0 is one application. The value 5 with s = 2 gives 2, so a count
  // of 1, one less, writes it in full. This matches WriteResidue for magnitudes below 2 << s.
  uint32_t n = 0;
  for (int j = 0; j < 64; ++j) {
    const int a = std::abs(static_cast<int>(values[j]));
    for (unsigned p = 0; p <= s; ++p)
      if (a & (1 << (s - p))) ++n;
  }
  return n;
}

// One run-block step: `same` puts colours[0] at run + 1 positions, else the
// run + 1 colours one each.
struct RunOp {
  bool same;
  // The length less one, sent as a symbol of a 16-way code, so 0-15.
  uint8_t run;
  std::vector<uint8_t> colours;
};

// Builds whole planes: blocks are added row by row, the bundles' values and
// each row's own bits are gathered, and Finish() lays them out.
class PlaneWriter {
 public:
  // These values fix the order of the bundles within a row, and per_row in Finish() is indexed by
  // them.
  enum { kTypes, kSubTypes, kColours, kPatterns, kMotionX, kMotionY, kIntraDC, kInterDC, kRuns };

  // The width serves only to size the count fields in Finish(); it does not limit how many blocks
  // a row takes.
  PlaneWriter(uint32_t width, bool old_colours = false)
      : width_(width), old_colours_(old_colours) {}

  // Read when Finish() runs, so they may be set before or after the blocks are added.
  Code types, sub_types, patterns, motion_x, motion_y, runs;
  Code high[16], low;

  // Needed before the first block of each row, since the block methods add to the last row.
  void BeginRow() { rows_.emplace_back(); }

  void Type(uint32_t t) { Row().values[kTypes].push_back(static_cast<int>(t)); }
  void Skip() { Type(0); }
  void Motion(int mx, int my) {
    Type(2);
    Vector(mx, my);
  }
  void Run(uint32_t scan, const std::vector<RunOp> &ops, std::optional<uint8_t> last = {}) {
    Type(3);
    RunBody(scan, ops, last);
  }
  // Seven bits of count allow up to 128 applications. The residue that WriteResidue answers is
  // dropped here; a test that stops early can get it by calling WriteResidue with a writer of its
  // own.
  void Residue(int mx, int my, unsigned s, uint32_t count, const int8_t by_index[64]) {
    Type(4);
    Vector(mx, my);
    Row().bits.Put(count, 7);
    WriteResidue(Row().bits, by_index, s, count);
  }
  void Intra(int dc, const int16_t coeffs[64], uint32_t q, const uint8_t order[64]) {
    Type(5);
    IntraBody(dc, coeffs, q, order);
  }
  void Fill(uint8_t c) {
    Type(6);
    Colour(c);
  }
  void Inter(int mx, int my, int dc, const int16_t coeffs[64], uint32_t q,
             const uint8_t order[64]) {
    Type(7);
    Vector(mx, my);
    Row().values[kInterDC].push_back(dc);
    WriteCoeffs(Row().bits, coeffs, order);
    Row().bits.Put(q, 4);
  }
  void Pattern(uint8_t c0, uint8_t c1, const uint8_t bytes[8]) {
    Type(8);
    PatternBody(c0, c1, bytes);
  }
  void Raw(const uint8_t colours[64]) {
    Type(9);
    for (int i = 0; i < 64; ++i) Colour(colours[i]);
  }
  // Scaled blocks: the even-row block with its sub-type, the odd-row mark.
  void ScaledSub(uint32_t sub) {
    // The type bundle gets 1, and the sub-type bundle the number that the plain block of the same
    // kind has as its type.
    Type(1);
    Row().values[kSubTypes].push_back(static_cast<int>(sub));
  }
  void ScaledOdd() { Type(1); }
  void ScaledRun(uint32_t scan, const std::vector<RunOp> &ops, std::optional<uint8_t> last = {}) {
    ScaledSub(3);
    RunBody(scan, ops, last);
  }
  void ScaledIntra(int dc, const int16_t coeffs[64], uint32_t q, const uint8_t order[64]) {
    ScaledSub(5);
    IntraBody(dc, coeffs, q, order);
  }
  void ScaledFill(uint8_t c) {
    ScaledSub(6);
    Colour(c);
  }
  void ScaledPattern(uint8_t c0, uint8_t c1, const uint8_t bytes[8]) {
    ScaledSub(8);
    PatternBody(c0, c1, bytes);
  }
  void ScaledRaw(const uint8_t colours[64]) {
    ScaledSub(9);
    for (int i = 0; i < 64; ++i) Colour(colours[i]);
  }

  std::vector<uint8_t> Finish() const {
    BitWriter w;
    // The descriptions carry no labels, so this order alone tells them apart.
    types.WriteDescription(w);
    sub_types.WriteDescription(w);
    for (const Code &c : high) c.WriteDescription(w);
    low.WriteDescription(w);
    patterns.WriteDescription(w);
    motion_x.WriteDescription(w);
    motion_y.WriteDescription(w);
    runs.WriteDescription(w);
    const uint32_t b = width_ / 8;
    const uint32_t per_row[9] = {b, width_ / 16, 64 * b, 8 * b, b, b, b, b, 48 * b};
    std::array<size_t, 9> left{};  // values of the last refill not yet used
    std::array<bool, 9> finished{};
    // Shared by all colour batches, so the context runs on from one refill to the next.
    uint32_t previous_high = 0;
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (int id = 0; id < 9; ++id) {
        if (finished[id] || left[id] > 0) {
          left[id] -= std::min(left[id], rows_[r].values[id].size());
          continue;
        }
        std::vector<int> batch;
        // Looks past empty rows, because a count of 0 ends the bundle for good. With 0, 0 and 5
        // values in three rows, row 0 sends all 5 and left becomes 5, row 1 uses none, row 2 uses
        // them up and row 3 refills.
        size_t k = r;
        for (; k < rows_.size(); ++k) {
          batch.insert(batch.end(), rows_[k].values[id].begin(), rows_[k].values[id].end());
          if (!rows_[k].values[id].empty()) break;
        }
        // At a width of 320 the types have 40 a row, giving a 10-bit count, and the colours 2560,
        // giving 12 bits.
        const unsigned header = BitLen(per_row[id] + 511);
        w.Put(static_cast<uint32_t>(batch.size()), header);
        if (batch.empty()) {
          finished[id] = true;
          continue;
        }
        WriteBundle(w, id, batch, previous_high);
        left[id] = batch.size() - rows_[r].values[id].size();
      }
      // The row's own bits follow all the bundles refilled for it.
      w.Append(rows_[r].bits);
    }
    return w.Bytes();
  }

 private:
  struct RowData {
    std::array<std::vector<int>, 9> values;
    BitWriter bits;
  };
  RowData &Row() {
    assert(!rows_.empty());
    return rows_.back();
  }
  void Vector(int mx, int my) {
    Row().values[kMotionX].push_back(mx);
    Row().values[kMotionY].push_back(my);
  }
  void Colour(uint8_t c) { Row().values[kColours].push_back(c); }
  void RunBody(uint32_t scan, const std::vector<RunOp> &ops, std::optional<uint8_t> last) {
    Row().bits.Put(scan, 4);
    for (const RunOp &op : ops) {
      Row().bits.Bit(op.same);
      if (op.same) Colour(op.colours.at(0));
      Row().values[kRuns].push_back(op.run);
      if (!op.same)
        for (uint8_t c : op.colours) Colour(c);
    }
    // A closing colour with no flag bit or run length of its own.
    if (last) Colour(*last);
  }
  void IntraBody(int dc, const int16_t coeffs[64], uint32_t q, const uint8_t order[64]) {
    Row().values[kIntraDC].push_back(dc);
    WriteCoeffs(Row().bits, coeffs, order);
    Row().bits.Put(q, 4);
  }
  void PatternBody(uint8_t c0, uint8_t c1, const uint8_t bytes[8]) {
    Colour(c0);
    Colour(c1);
    for (int i = 0; i < 8; ++i) Row().values[kPatterns].push_back(bytes[i]);
  }

  // The stored byte of a colour: as it is, or in the older sign-and-
  // magnitude form around 128 (colour 0 has no such form).
  uint32_t Stored(int colour) const {
    // In the older form 130 is stored as 2, 128 as 0 and 100 as 0x80 | 28 = 156.
    if (!old_colours_) return static_cast<uint32_t>(colour);
    assert(colour >= 1);
    return colour >= 128 ? static_cast<uint32_t>(colour - 128)
                         : 0x80u | static_cast<uint32_t>(128 - colour);
  }
  void WriteColour(BitWriter &w, int colour, uint32_t &previous_high) const {
    const uint32_t v = Stored(colour);
    // The code for the high nibble depends on the high nibble before it. 0x4A after 0x13 sends 4
    // with high[1], then 10 with low, and leaves 4 as the context for the next colour.
    high[previous_high].WriteSymbol(w, v >> 4);
    low.WriteSymbol(w, v & 15);
    previous_high = v >> 4;
  }

  void WriteBundle(BitWriter &w, int id, const std::vector<int> &v,
                   uint32_t &previous_high) const {
    // Finish() passes no empty batch, so v[0] exists. Pattern and DC bundles have no such flag.
    const bool all_same =
        std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
    switch (id) {
      case kTypes:
      case kSubTypes: {
        const Code &code = id == kTypes ? types : sub_types;
        w.Bit(all_same);
        if (all_same) return w.Put(static_cast<uint32_t>(v[0]), 4);
        // Values, with repeat symbols for longer stretches.
        for (size_t i = 0; i < v.size();) {
          code.WriteSymbol(w, static_cast<uint32_t>(v[i]));
          size_t same = 1;
          while (i + same < v.size() && v[i + same] == v[i]) ++same;
          size_t rest = same - 1;
          while (rest >= 4) {
            // Symbols 12, 13, 14 and 15 stand for 4, 8, 12 and 32 more of the value, so the types
            // themselves must stay below 12. A stretch of 18 sends the value, 14, 12 and the value
            // again: 1 + 12 + 4 + 1.
            const uint32_t n = rest >= 32 ? 32 : rest >= 12 ? 12 : rest >= 8 ? 8 : 4;
            code.WriteSymbol(w, n == 32 ? 15 : n == 12 ? 14 : n == 8 ? 13 : 12);
            rest -= n;
          }
          for (size_t j = 0; j < rest; ++j) code.WriteSymbol(w, static_cast<uint32_t>(v[i]));
          i += same;
        }
        return;
      }
      case kRuns:
        w.Bit(all_same);
        if (all_same) return w.Put(static_cast<uint32_t>(v[0]), 4);
        for (int x : v) runs.WriteSymbol(w, static_cast<uint32_t>(x));
        return;
      case kPatterns:
        for (int x : v) {
          // Low nibble first: 0x3A sends 10, then 3.
          patterns.WriteSymbol(w, static_cast<uint32_t>(x) & 15);
          patterns.WriteSymbol(w, static_cast<uint32_t>(x) >> 4);
        }
        return;
      case kMotionX:
      case kMotionY: {
        const Code &code = id == kMotionX ? motion_x : motion_y;
        w.Bit(all_same);
        if (all_same) return w.Signed(v[0], 4);
        for (int x : v) {
          code.WriteSymbol(w, static_cast<uint32_t>(std::abs(x)));
          if (x != 0) w.Bit(x < 0);
        }
        return;
      }
      case kIntraDC:
      case kInterDC: {
        // The first value is absolute: 0 to 2047 for intra, -1023 to 1023 for inter.
        if (id == kIntraDC)
          w.Put(static_cast<uint32_t>(v[0]), 11);
        else
          w.Signed(v[0], 10);
        for (size_t i = 1; i < v.size(); i += 8) {
          // Differences go in groups of up to eight that share a width. 100, 103, 98 sends 100,
          // then width 3 with +3 and -5. Width 0 means that the whole group repeats the value
          // before it.
          const size_t n = std::min<size_t>(8, v.size() - i);
          unsigned width = 0;
          for (size_t j = 0; j < n; ++j)
            width = std::max(width, BitLen(static_cast<uint32_t>(std::abs(v[i + j] - v[i + j - 1]))));
          w.Put(width, 4);
          if (width == 0) continue;
          for (size_t j = 0; j < n; ++j) w.Signed(v[i + j] - v[i + j - 1], width);
        }
        return;
      }
      case kColours:
        w.Bit(all_same);
        // One colour still goes through WriteColour, so the context moves on for the next batch.
        if (all_same) return WriteColour(w, v[0], previous_high);
        for (int x : v) WriteColour(w, x, previous_high);
        return;
    }
  }

  uint32_t width_;
  bool old_colours_;
  std::vector<RowData> rows_;
};

}  // namespace kyrtest
