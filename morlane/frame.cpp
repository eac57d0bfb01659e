/*
 * Paints one frame's video data as runs of 4x4 blocks, left to right and band by band, each run
 * giving a block type and a length. MorlaBuildDestination fixes the geometry in the descriptor
 * first; MorlaDecompressFrame then picks one DecodeBlocks instance by reader, pixel size, doubling
 * and MRL4, so the block loops need not test these again. Handlers writes the pixels while
 * ChangeMap records which groups of 16 blocks were touched. For 16-bit pixels the descriptor's
 * colour table must be filled before decoding, since colours are looked up while painting.
 */
#include "morlane/frame.h"

#include "kyrcommon.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kyr {
namespace {

// Pattern rows: for each byte of a pixel map, a mask of the two 4-pixel
// rows it covers (byte c of each row 0xFF where the pixel takes colour B).
constexpr std::array<uint64_t, 256> MakePatternRows() {
  std::array<uint64_t, 256> t{};
  // Map byte 0x21 has bits 0 and 5 set, giving 0x0000FF00000000FF: pixel 0 of the upper row and
  // pixel 1 of the lower one take colour B.
  for (uint32_t m = 0; m < 256; ++m)
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (m >> bit & 1) t[m] |= uint64_t{0xFF} << (8 * bit);
  return t;
}
constexpr std::array<uint64_t, 256> kPatternRows = MakePatternRows();

// The same for one row of 16-bit pixels, by the row's four map bits.
constexpr std::array<uint64_t, 16> MakeWideRows() {
  std::array<uint64_t, 16> t{};
  for (uint32_t m = 0; m < 16; ++m)
    for (uint32_t bit = 0; bit < 4; ++bit)
      if (m >> bit & 1) t[m] |= uint64_t{0xFFFF} << (16 * bit);
  return t;
}
constexpr std::array<uint64_t, 16> kWideRows = MakeWideRows();

// A row of four pixels as one store: four index bytes, or four table words.
template <class Pixel>
using Row = std::conditional_t<sizeof(Pixel) == 1, uint32_t, uint64_t>;

template <class Pixel, int kRepeat>
class Handlers {
 public:
  using RowT = Row<Pixel>;
  static constexpr ptrdiff_t kBlockBytes = 4 * sizeof(Pixel);

  // The table may be null for one-byte pixels, whose paths do not read it. A negative row step
  // paints upwards in memory.
  Handlers(const uint16_t *table, ptrdiff_t row_step) : table_(table), row_step_(row_step) {}

  // Four index bytes (pixel 0 in the low byte) to a row.
  __attribute__((always_inline)) RowT FromIndexes(uint32_t indexes) const {
    if constexpr (sizeof(Pixel) == 1) {
      return indexes;
    } else {
      return uint64_t{table_[indexes & 0xFF]} | uint64_t{table_[indexes >> 8 & 0xFF]} << 16 |
             uint64_t{table_[indexes >> 16 & 0xFF]} << 32 | uint64_t{table_[indexes >> 24]} << 48;
    }
  }
  __attribute__((always_inline)) RowT Solid(uint32_t colour) const {
    // The colour must be at most 0xFF: a larger one would spill into neighbouring bytes here, or
    // index past the 256 table entries below.
    if constexpr (sizeof(Pixel) == 1)
      return colour * 0x01010101u;
    else
      return table_[colour] * 0x0001000100010001ull;
  }

  __attribute__((always_inline)) void Block(uint8_t *p, RowT r0, RowT r1, RowT r2, RowT r3) const {
    const ptrdiff_t s = row_step_;
    if constexpr (kRepeat == 2) {
      Store(p, r0), Store(p + s, r0), Store(p + 2 * s, r1), Store(p + 3 * s, r1);
      Store(p + 4 * s, r2), Store(p + 5 * s, r2), Store(p + 6 * s, r3), Store(p + 7 * s, r3);
    } else {
      Store(p, r0), Store(p + s, r1), Store(p + 2 * s, r2), Store(p + 3 * s, r3);
    }
  }

  // A colour pair (A low byte, B high byte) and a pixel map.
  __attribute__((always_inline)) void Pattern(uint8_t *p, uint32_t value) const {
    const uint32_t a = value & 0xFF, b = value >> 8 & 0xFF, map = value >> 16;
    if constexpr (sizeof(Pixel) == 1) {
      const uint64_t aa = a * 0x0101010101010101ull, bb = b * 0x0101010101010101ull;
      // No mask is needed on the second index, as the map is what remains of a 32-bit value after
      // a shift by 16.
      const uint64_t m0 = kPatternRows[map & 0xFF], m1 = kPatternRows[map >> 8];
      const uint64_t top = (aa & ~m0) | (bb & m0), bottom = (aa & ~m1) | (bb & m1);
      Block(p, static_cast<uint32_t>(top), static_cast<uint32_t>(top >> 32), static_cast<uint32_t>(bottom),
            static_cast<uint32_t>(bottom >> 32));
    } else {
      const uint64_t aa = Solid(a), bb = Solid(b);
      auto row = [&](uint32_t bits) { const uint64_t m = kWideRows[bits & 15]; return (aa & ~m) | (bb & m); };
      Block(p, row(map), row(map >> 4), row(map >> 8), row(map >> 12));
    }
  }

  // F1 | F2 << 16 to a row: F2's bytes on the left.
  __attribute__((always_inline)) RowT FullRow(uint32_t pair) const { return FromIndexes(pair >> 16 | pair << 16); }

  // One pair: F1's bytes the top quadrants, F2's the bottom ones.
  __attribute__((always_inline)) void Quadrants(uint8_t *p, uint32_t pair) const {
    // The pair 0x44332211 gives top 0x22221111 and bottom 0x44443333, so 0x11 is top left and 0x22
    // top right. F1 comes first here, unlike in FullRow.
    const uint32_t top = (pair & 0xFF) * 0x0101u | (pair >> 8 & 0xFF) * 0x01010000u;
    const uint32_t bottom = (pair >> 16 & 0xFF) * 0x0101u | (pair >> 24) * 0x01010000u;
    const RowT t = FromIndexes(top), b = FromIndexes(bottom);
    Block(p, t, t, b, b);
  }

  // Fill span: `blocks` blocks of one row of blocks in one colour.
  __attribute__((always_inline)) void Fill(uint8_t *p, uint32_t blocks, RowT colour) const {
    // Goes pixel row by pixel row over the whole span, so the span must not pass the end of its
    // row of blocks; the caller splits longer runs.
    for (int r = 0; r < 4 * kRepeat; ++r, p += row_step_) {
      uint8_t *q = p;
      for (uint32_t i = 0; i < blocks; ++i, q += kBlockBytes) Store(q, colour);
    }
  }

 private:
  // memcpy allows any destination alignment, which the caller's left offset and pitch do not
  // guarantee.
  __attribute__((always_inline)) static void Store(uint8_t *p, RowT v) { std::memcpy(p, &v, sizeof v); }

  const uint16_t *table_;
  ptrdiff_t row_step_;
};

// The change map's counters: blocks covered and the first undecided block.
struct ChangeMap {
  uint8_t *map;
  uint64_t covered = 0, undecided = 0;

  __attribute__((always_inline)) void Run(uint64_t n, bool changed) {
    covered += n;
    // A changed run may already have decided the group that holds `covered`. Going on would move
    // `undecided` back, and a later skip could then clear a group marked as changed.
    if (undecided > covered) return;
    // A changed run rounds up, marking even a group it only touches; a skip rounds down, settling
    // only completed groups. Skip 20 blocks, then paint 1: group 0 gets 0 and 4 blocks stay open,
    // then group 1 gets 1 and `undecided` becomes 32.
    const uint64_t end = changed ? (covered + 15) / 16 : covered / 16;
    for (uint64_t g = undecided / 16; g < end; ++g) map[g] = changed;
    undecided = 16 * end;
  }
  // Settles a last partial group that held only skips. When every group is decided this writes one
  // entry past them, which the spare bytes of MorlaChangeMapSize make room for.
  void Finish() { map[undecided / 16] = 0; }
};

template <MorlaReader R, class Pixel, int kRepeat, bool kMRL4>
void DecodeBlocks(MorlaDecoder &d, MorlaDestination &dst) {
  MorlaValues<R> v(d);
  const Handlers<Pixel, kRepeat> h(dst.Wide() ? dst.ColourTable() : nullptr, dst.row_step);
  constexpr ptrdiff_t kBlockBytes = Handlers<Pixel, kRepeat>::kBlockBytes;
  const ptrdiff_t band = 4 * kRepeat * dst.row_step;
  const uint32_t across = dst.blocks_across;
  ChangeMap changes{dst.change_map};

  uint64_t left = uint64_t{across} * dst.block_rows;
  uint8_t *row = dst.first_block;
  uint32_t x = 0;
  // Steps to the next block, and to the next row of blocks after the last.
  auto next = [&] {
    if (++x == across) x = 0, row += band;
  };
  while (left) {
    const uint32_t type = v.Type();
    // Clipping to the blocks left keeps a final run that is too long inside the picture.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kMorlaRunTable[type >> 2 & 63], left));
    left -= n;
    const uint32_t kind = type & 3;
    changes.Run(n, kind != kMorlaSkip);
    switch (kind) {
      case kMorlaSkip: {
        // With 80 blocks across, x = 70 and a skip of 128, `to` is 198: two bands down and x = 38.
        const uint64_t to = uint64_t{x} + n;
        row += static_cast<ptrdiff_t>(to / across) * band;
        x = static_cast<uint32_t>(to % across);
        break;
      }
      case kMorlaFill: {
        // The fill colour is in bits 8-15 of the type value itself, so this run reads nothing more
        // from the stream.
        const auto colour = h.Solid(type >> 8 & 0xFF);
        for (uint32_t todo = n; todo;) {
          const uint32_t span = std::min(todo, across - x);
          h.Fill(row + x * kBlockBytes, span, colour);
          todo -= span;
          x += span;
          // Wrapping at once keeps x below `across`, so the next span is at least one block and
          // the loop advances.
          if (x == across) x = 0, row += band;
        }
        break;
      }
      case kMorlaPattern:
        for (uint32_t i = 0; i < n; ++i, next()) h.Pattern(row + x * kBlockBytes, v.Pattern());
        break;
      default: {
        int mode = 0;  // 0 ordinary, 1 quadrants, 2 row pairs
        // The mode is read once per run, before its values: 1 is quadrants, 01 row pairs, 00
        // ordinary. Without MRL4 no bit may be taken, or the following values would be misread.
        if constexpr (kMRL4) mode = v.Bit() ? 1 : v.Bit() ? 2 : 0;
        if (mode == 1) {
          for (uint32_t i = 0; i < n; ++i, next()) h.Quadrants(row + x * kBlockBytes, v.Full());
        } else if (mode == 2) {
          for (uint32_t i = 0; i < n; ++i, next()) {
            // Each row is read in a statement of its own because C++ leaves the evaluation order
            // of function arguments open, and the values must come in stream order.
            const auto top = h.FullRow(v.Full());
            const auto bottom = h.FullRow(v.Full());
            h.Block(row + x * kBlockBytes, top, top, bottom, bottom);
          }
        } else {
          for (uint32_t i = 0; i < n; ++i, next()) {
            const auto r0 = h.FullRow(v.Full());
            const auto r1 = h.FullRow(v.Full());
            const auto r2 = h.FullRow(v.Full());
            const auto r3 = h.FullRow(v.Full());
            h.Block(row + x * kBlockBytes, r0, r1, r2, r3);
          }
        }
        break;
      }
    }
  }
  changes.Finish();
}

template <MorlaReader R>
void DecodeWith(MorlaDecoder &d, MorlaDestination &dst) {
  const bool mrl4 = (dst.pixel_mode & kMorlaModeMRL4) != 0;
  // Bit 1 is for 16-bit pixels and bit 0 for doubling, matching the column order of kFamilies.
  // Interlacing needs no variant, as the row step already covers it.
  const int family = (dst.Wide() ? 2 : 0) | (dst.doubled ? 1 : 0);
  using Family = void (*)(MorlaDecoder &, MorlaDestination &);
  static constexpr Family kFamilies[2][4] = {
      {DecodeBlocks<R, uint8_t, 1, false>, DecodeBlocks<R, uint8_t, 2, false>, DecodeBlocks<R, uint16_t, 1, false>,
       DecodeBlocks<R, uint16_t, 2, false>},
      {DecodeBlocks<R, uint8_t, 1, true>, DecodeBlocks<R, uint8_t, 2, true>, DecodeBlocks<R, uint16_t, 1, true>,
       DecodeBlocks<R, uint16_t, 2, true>},
  };
  kFamilies[mrl4][family](d, dst);
}

constexpr uint64_t RoundUp4(uint64_t n) { return (n + 3) / 4 * 4; }

}  // namespace

size_t MorlaDestinationBytes(uint32_t width, uint32_t coded_height, bool wide) {
  // For 640x480 the middle part is 1200 + 32 + 32 = 1264 bytes, and a 16-bit destination adds 512
  // for its table.
  return sizeof(MorlaDestination) + RoundUp4(uint64_t{MorlaChangeMapSize(width, coded_height)} + 32) +
         (wide ? 512 : 0);
}

bool MorlaBuildDestination(MorlaDestination **dest, const MorlaPlacement &p) {
  const uint32_t format = p.type >> 30;
  const bool wide = format >= 2;
  const uint64_t bpp = wide ? 2 : 1;
  // Interlaced and doubled pictures both span twice their coded rows in the buffer, so 240 coded
  // rows need 480.
  const uint64_t displayed = uint64_t{p.coded_height} * (p.interlaced || p.doubled ? 2 : 1);
  // The sums are 64-bit so that huge offsets cannot wrap round and pass the test.
  const bool fits = (uint64_t{p.left} + p.width) * bpp <= p.pitch && uint64_t{p.top} + displayed <= p.height;
  const size_t bytes = MorlaDestinationBytes(p.width, p.coded_height, wide);
  MorlaDestination *d = *dest;
  if (!p.buffer || format == 1 || !fits || bytes > UINT32_MAX) {
    kyrfree(d);
    *dest = nullptr;
    return false;
  }
  if (!d || d->kind != 1 || d->bytes < bytes) {
    auto *fresh = static_cast<MorlaDestination *>(kyrmalloc(static_cast<uint32_t>(bytes)));
    if (!fresh) {
      kyrfree(d);
      *dest = nullptr;
      return false;
    }
    std::memset(fresh, 0, bytes);
    // Must be set before the copy below, since ColourTable finds the table by counting back from
    // `bytes`.
    fresh->bytes = static_cast<uint32_t>(bytes);
    if (d && d->Wide() && wide) std::memcpy(fresh->ColourTable(), d->ColourTable(), 512);
    kyrfree(d);
    d = fresh;
  }
  const bool bottom_up = (p.type & MORLA_BUFFER_BOTTOM_UP) != 0;
  const ptrdiff_t sign = bottom_up ? -1 : 1;
  // The doubled pitch makes coded rows land on every other buffer row, leaving those between
  // untouched.
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(p.pitch) * (p.interlaced ? 2 : 1);
  const ptrdiff_t rows = p.doubled ? 7 : 3;
  const ptrdiff_t width_bytes = static_cast<ptrdiff_t>(p.width * bpp);
  // A bottom-up buffer keeps its top display row last: with height 480 and top 10, painting starts
  // at memory row 469 and moves backwards.
  const uint64_t first_row = bottom_up ? p.height - p.top - 1 : p.top;
  d->kind = 1;
  d->doubled = p.doubled;
  d->pixel_mode = static_cast<uint8_t>((wide ? p.type >> 24 : 0) | (p.mrl4 ? kMorlaModeMRL4 : 0));
  d->first_block = p.buffer + first_row * p.pitch + p.left * bpp;
  d->blocks_across = p.width / 4;
  d->block_rows = p.coded_height / 4;
  // With pitch 640, 8-bit pixels and no doubling this is 3 x 640 - 4 = 1916, or -1924 bottom-up:
  // the move right keeps its direction whatever the sign.
  d->back_step = sign * rows * pitch - 4 * static_cast<ptrdiff_t>(bpp);
  d->band_rows = sign * rows * pitch;
  d->row_step = sign * pitch;
  d->next_band = sign * (rows + 1) * pitch - width_bytes;
  d->width = p.width;
  d->coded_height = p.coded_height;
  *dest = d;
  return true;
}

}  // namespace kyr

using namespace kyr;

uint32_t MorlaChangeMapSize(uint32_t width, uint32_t coded_height) {
  // A group of 16 blocks covers 256 pixels, so 320x240 needs 300 entries plus 32 spare. The
  // product is taken in 64 bits so that it cannot overflow before the division.
  return static_cast<uint32_t>(uint64_t{width} * coded_height / 256 + 32);
}

void MorlaPaletteTo555(uint16_t *table, const uint8_t *palette) {
  for (int i = 0; i < 256; ++i, palette += 3)
    table[i] = static_cast<uint16_t>((palette[0] >> 3) << 10 | (palette[1] >> 3) << 5 | palette[2] >> 3);
}

void MorlaPaletteTo565(uint16_t *table, const uint8_t *palette) {
  for (int i = 0; i < 256; ++i, palette += 3)
    table[i] = static_cast<uint16_t>((palette[0] >> 3) << 11 | (palette[1] >> 2) << 5 | palette[2] >> 3);
}

void MorlaDecompressFrame(const uint8_t *data, size_t size, MorlaTrees *trees, MorlaDestination *dest,
                          MorlaReader reader) {
  // Returning here leaves both the pixels and the change map as they were.
  if (!trees || !dest || dest->blocks_across == 0) return;
  MorlaDecoder d;
  // Null data counts as an empty frame whatever size is passed. The decoder must be started with
  // the same reader that DecodeWith is instantiated for below.
  MorlaFrameStart(d, *trees, data, data ? size : 0, reader);
  if (reader == MorlaReader::kMMX)
    DecodeWith<MorlaReader::kMMX>(d, *dest);
  else
    DecodeWith<MorlaReader::kPlain>(d, *dest);
}
