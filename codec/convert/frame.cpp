// Set-up, the height-doubling steps and the whole-rectangle driver.
#include <algorithm>
#include <cstring>

#include "codec/convert/convert.h"
#include "codec/cpu.h"
#include "codec/rowscratch.h"

namespace kyr::convert {
namespace {

// Convert twice: the pair routine fills rows A and B, then again one
// undoubled pitch further down from the same source.
template <bool kOdd>
void RowsTwice(BlitState &s, int32_t units) {
  const PairFn pair = kOdd ? s.pair_odd : s.pair_even;
  // The routine advances the pointers as it writes, so the starting state is kept for the second
  // pass.
  const BlitState before = s;
  pair(s, units);
  const ptrdiff_t bytes = s.row_a - before.row_a;
  const BlitState after = s;
  s.luma0 = before.luma0, s.luma1 = before.luma1;
  s.alpha0 = before.alpha0, s.alpha1 = before.alpha1;
  s.u = before.u, s.v = before.v;
  s.row_a = before.row_a + s.undoubled_pitch;
  s.row_b = before.row_b + s.undoubled_pitch;
  pair(s, units);
  // Drops the second pass's advances, so the caller sees the span consumed once and can go on with
  // the next one.
  s = after;
  s.row_a = before.row_a + bytes;
  s.row_b = before.row_b + bytes;
}

// Convert once into the scratch rows, then copy each scratch row twice.
template <bool kOdd>
void RowsCopy(BlitState &s, int32_t units) {
  const PairFn pair = kOdd ? s.pair_odd : s.pair_even;
  uint8_t *const a = s.row_a, *const b = s.row_b;
  s.row_a = s.scratch0;
  s.row_b = s.scratch1;
  pair(s, units);
  // The routine's own advance tells how much it wrote. VexoBlitSetup asked for scratch rows of a
  // full destination row, so any span of that row fits.
  const size_t bytes = static_cast<size_t>(s.row_a - s.scratch0);
  std::memcpy(a, s.scratch0, bytes);
  std::memcpy(a + s.undoubled_pitch, s.scratch0, bytes);
  std::memcpy(b, s.scratch1, bytes);
  std::memcpy(b + s.undoubled_pitch, s.scratch1, bytes);
  s.row_a = a + bytes;
  s.row_b = b + bytes;
}

// Both start parities are switched together, so that every later row pair uses the same method
// whatever its starting x.
void InstallRows(BlitState &s, bool copy) {
  s.body_even = copy ? &RowsCopy<false> : &RowsTwice<false>;
  s.body_odd = copy ? &RowsCopy<true> : &RowsTwice<true>;
}

// A timed body call of the height-doubling candidate.
template <bool kOdd>
void RowsTimed(BlitState &s, int32_t units) {
  const PairFn candidate = kOdd ? s.candidate_odd : s.candidate_even;
  const uint64_t start = s.counter->read(s.counter->ctx);
  candidate(s, units);
  const uint64_t cycles = s.counter->read(s.counter->ctx) - start;
  // Once the vote is decided, the winner replaces this routine in the state, and clearing
  // measuring_rows lets VexoBlitFrame begin to time the lead.
  if (RowsVote(*s.rows_vote, cycles)) {
    s.measuring_rows = false;
    InstallRows(s, s.rows_vote->variant);
    return;
  }
  // Still undecided: the vote names the candidate to time next, while the body stays RowsTimed.
  const bool twice = RowsTimingTwice(*s.rows_vote);
  s.candidate_even = twice ? &RowsTwice<false> : &RowsCopy<false>;
  s.candidate_odd = twice ? &RowsTwice<true> : &RowsCopy<true>;
}

// Formats that are not 16-bit get layout 0, so the state always refers to a valid layout.
const Layout16 &LayoutFor(const VexoBlitFormat &format) {
  switch (format.layout16) {
    case Layout16Source::kInitCode: return CurrentLayout16();
    case Layout16Source::kCode7: return Layout16For(7);
    case Layout16Source::kCode8: return Layout16For(8);
    default: return Layout16For(0);
  }
}

// The arguments are 64-bit so that the sum of two 32-bit values cannot overflow. Start 10 and
// count 10 fit a size of 20; count 11 does not.
bool Fits(int64_t first, int64_t count, int64_t size) {
  return first >= 0 && count > 0 && first + count <= size;
}

}  // namespace

bool PackedPlanes(const uint8_t *luma, int32_t plane_width, int32_t plane_height,
                  const uint8_t *alpha, VexoPlanes *out) {
  constexpr int32_t kMaxSide = 65536;
  if (!luma || !out || plane_width <= 0 || plane_height <= 0 || (plane_width & 1) ||
      (plane_height & 1) || plane_width > kMaxSide || plane_height > kMaxSide)
    return false;
  // At 640 by 480 the luma takes 307200 bytes, so chroma1 starts there and chroma2 at 384000, each
  // with a pitch of 320. The product needs 64 bits, as the largest sides give 2^32.
  const int64_t luma_bytes = int64_t{plane_width} * plane_height;
  VexoPlanes p;
  p.luma = luma;
  p.luma_pitch = plane_width;
  p.width = plane_width;
  p.height = plane_height;
  p.chroma1 = luma + luma_bytes;
  p.chroma2 = p.chroma1 + luma_bytes / 4;
  p.chroma_pitch = plane_width / 2;
  p.chroma_width = plane_width / 2;
  p.chroma_height = plane_height / 2;
  p.alpha = alpha;
  p.alpha_pitch = plane_width;
  *out = p;
  return true;
}

// Checks the source rectangle against every plane that will be read. Of the destination only the
// origin is checked, because its size is not known here; the caller must provide the room.
bool RectInsidePlanes(const VexoPlanes &p, const BlitRect &r, int mode, bool need_alpha) {
  if (!p.luma || !p.chroma1 || !p.chroma2 || (need_alpha && !p.alpha)) return false;
  if (p.width <= 0 || p.height <= 0 || p.luma_pitch < p.width || p.chroma_pitch < p.chroma_width)
    return false;
  if (need_alpha && p.alpha_pitch < p.width) return false;
  if (!Fits(r.src_x, r.width, p.width) || !Fits(r.src_y, r.height, p.height)) return false;
  const int64_t last_x = int64_t{r.src_x} + r.width - 1, last_y = int64_t{r.src_y} + r.height - 1;
  // The last pixel's chroma sample must exist too: column 639 needs chroma column 319.
  if (last_x / 2 >= p.chroma_width || last_y / 2 >= p.chroma_height) return false;
  // Mode 6 halves the height, so a single source row would leave nothing to draw.
  if (mode == 6 && r.height / 2 == 0) return false;
  return r.dst_x >= 0 && r.dst_y >= 0;
}

// Picks the row routines for the flags and fills the state that they share. It sets no plane or
// row pointers; VexoBlitFrame places those for each row pair.
SetupResult VexoBlitSetup(const VexoBlitFormat &format, uint32_t flags, ptrdiff_t pitch,
                          int32_t width, int32_t rows, FormatVotes &votes, BlitState &s) {
  s.undoubled_pitch = pitch;
  s.measuring_rows = false;
  s.swap = (flags & kFlagSwapChroma) != 0;
  s.tables = &Tables();
  s.layout16 = &LayoutFor(format);

  const bool simd = CheckMMX(flags) != 0;
  const bool grey = (flags & kFlagGrey) != 0;
  int mode = ScalingMode(flags);
  if (mode == 7) mode = 0;
  const bool wide = mode == 3 || mode == 4 || mode == 5;
  // Mode 4 is both wide and tall. Modes 2 and 5 are not tall, since they only space the rows out
  // through the pitch passed in.
  const bool tall = mode == 1 || mode == 4;

  const PairSlot *slots = simd ? format.simd : format.plain;
  const int even = wide ? (grey ? kWideGrey : kWideColourEven) : (grey ? kGrey : kColourEven);
  // Grey uses no chroma, so one routine serves both start parities; the colour slots are stored as
  // even, then odd.
  const int odd = grey ? even : even + 1;
  // A step is a power of two in pixels, so 3 means groups of 8. The larger step is used so that
  // one unit mask suits both routines.
  s.group = 1 << std::max(slots[even].step, slots[odd].step);
  const int edge = (tall ? (wide ? kEdgeBigColour : kEdgeTallColour)
                         : (wide ? kEdgeWideColour : kEdgeColour)) +
                   (grey ? 1 : 0);
  s.row = format.edges[edge].row;
  s.edge = format.edges[edge].edge;

  SetupResult out{};
  out.vote_index = VoteIndex(wide, grey, simd);
  const ptrdiff_t row_bytes = ptrdiff_t{format.bytes} * width * (wide ? 2 : 1);
  // A tall row covers two destination lines, so the next source row starts two pitches down.
  out.pitch = tall ? 2 * pitch : pitch;
  out.row_skip = out.pitch - row_bytes;
  s.rows_vote = &votes.rows[out.vote_index];
  if (!tall) {
    s.body_even = slots[even].fn;
    s.body_odd = slots[odd].fn;
    return out;
  }
  s.pair_even = slots[even].fn;
  s.pair_odd = slots[odd].fn;
  // The size is tested before the cast, which would otherwise cut off the high bits and ask for
  // too little scratch.
  const bool scratch = row_bytes <= UINT32_MAX && VexoRowScratch(static_cast<uint32_t>(row_bytes));
  if (scratch) {
    s.scratch0 = CurrentRowScratch().block;
    s.scratch1 = CurrentRowScratch().second_row;
  } else {
    // Nowhere to convert once: convert twice, and leave the vote alone.
    s.scratch0 = s.scratch1 = nullptr;
    InstallRows(s, false);
    return out;
  }
  // With no clock to compare them, converting once and copying is the fixed choice.
  if (!s.counter_usable) {
    InstallRows(s, true);
  } else if (RowsStart(*s.rows_vote, static_cast<uint32_t>(std::max(rows, 0)))) {
    s.measuring_rows = true;
    s.body_even = &RowsTimed<false>;
    s.body_odd = &RowsTimed<true>;
    s.candidate_even = &RowsTwice<false>;
    s.candidate_odd = &RowsTwice<true>;
  } else {
    // No measurement is due in this call, so the variant held by the vote is used as it stands.
    InstallRows(s, s.rows_vote->variant);
  }
  return out;
}

void VexoBlitFrame(const VexoBlitFormat &format, uint8_t *dst, ptrdiff_t pitch,
                   const VexoPlanes &planes, BlitRect r, uint32_t flags) {
  int mode = ScalingMode(flags);
  if (mode == 7) mode = 0;
  if (!dst || !RectInsidePlanes(planes, r, mode, format.has_alpha)) return;

  // Mode 6 walks every other source row: virtual row t is luma row 2t, and
  // each virtual row pair shares chroma row 2 x (t / 2).
  const int k = mode == 6 ? 2 : 1;
  // For mode 6, source y 10 and height 9 give virtual rows 5 to 8, which read luma rows 10, 12, 14
  // and 16.
  const int64_t first = mode == 6 ? r.src_y / 2 : r.src_y;
  const int64_t count = mode == 6 ? r.height / 2 : r.height;
  const int32_t sx = r.src_x, width = r.width;

  // The lead aligns the destination to 4 pixels of its own address. The
  // packed YUV layouts keep the caller's pixel-pair grid instead.
  int64_t align_x = r.dst_x;
  const uintptr_t base = reinterpret_cast<uintptr_t>(dst);
  if (!format.packed_yuv && format.bytes == 2 && base % 4 == 2) align_x += 1;
  // Shifts x by the pixels needed to reach a multiple of 4: with a base 1 past it, x 0 counts as
  // 3, the lead is 1 pixel, and 1 + 3 bytes is aligned.
  if (format.bytes == 3 && base % 4 != 0) align_x += 4 - static_cast<int64_t>(base % 4);

  uint8_t *const row_a = dst + ptrdiff_t{format.bytes} * r.dst_x + pitch * ptrdiff_t{r.dst_y};
  // Modes 2, 5 and 6 write every other destination line. The starting row above still uses the
  // real pitch, since dst_y counts real lines.
  const ptrdiff_t pitch_in = (mode == 2 || mode == 5 || mode == 6) ? 2 * pitch : pitch;

  FormatVotes votes = LoadVotes(format.id);
  BlitState s;
  s.counter = &CurrentCycleCounter();
  s.counter_usable = CycleCounterState() == 1;
  const SetupResult setup =
      VexoBlitSetup(format, flags, pitch_in, width, static_cast<int32_t>(count), votes, s);
  VoteState &align = votes.align[setup.vote_index];

  const ptrdiff_t luma_step = k * planes.luma_pitch, alpha_step = k * planes.alpha_pitch;
  const ptrdiff_t chroma_step = k * planes.chroma_pitch;
  // Sets all pointers afresh from the row number, so the advances made by the row routines never
  // carry over to the next pair.
  auto place = [&](int64_t t) {
    s.luma0 = planes.luma + t * luma_step + sx;
    s.luma1 = s.luma0 + luma_step;
    if (planes.alpha && format.has_alpha) {
      s.alpha0 = planes.alpha + t * alpha_step + sx;
      s.alpha1 = s.alpha0 + alpha_step;
    }
    const ptrdiff_t c = (t / 2) * chroma_step + sx / 2;
    s.u = planes.chroma2 + c;
    s.v = planes.chroma1 + c;
    s.row_a = row_a + (t - first) * setup.pitch;
    s.row_b = s.row_a + setup.pitch;
  };

  const int64_t last = first + count - 1;
  int64_t t = first;
  // An odd row shares its chroma with the row above, so it is drawn alone to start the pairs on an
  // even row. Rows 3 to 8 go as 3, then 4-5 and 6-7, then 8.
  if (t & 1) {
    place(t);
    s.row(s, sx, width);
    ++t;
  }
  AlignStart(align, static_cast<uint32_t>(count));
  // Destination x 5 gives a lead of 3. The limit by width keeps a narrow rectangle from being
  // overrun.
  const int32_t lead4 = static_cast<int32_t>(std::min<int64_t>((4 - align_x % 4) % 4, width));
  // The other candidate aligns the source instead: one pixel from an odd x, so that the body
  // starts on a chroma pair.
  const int32_t lead2 = std::min(sx & 1, width);
  // A group of 8 pixels clears the lowest bit, so units come in twos; a group of 4 clears nothing.
  const int32_t unit_mask = ~(s.group / 4 - 1);
  for (; t < last; t += 2) {
    place(t);
    int32_t lead = lead4;
    bool timed = false;
    uint64_t start = 0;
    if (s.counter_usable) {
      lead = align.variant ? lead2 : lead4;
      // The lead is timed only after the row method has settled, so that one choice does not
      // disturb the other's figures, and only if the two leads differ.
      if (!s.measuring_rows && lead4 != lead2 && !align.settled) {
        timed = true;
        start = s.counter->read(s.counter->ctx);
      }
    }
    int32_t x = sx;
    if (lead > 0) x = s.edge(s, lead, x);
    // Width 105 with a lead of 3 and groups of 8 gives 25 units, masked to 24: the body does 96
    // pixels and 6 remain for the edge routine.
    const int32_t units = ((width - lead) / 4) & unit_mask;
    // The parity of x matters because chroma moves on after each odd pixel, and the body routines
    // get no x to work it out from.
    if (units > 0) ((x & 1) ? s.body_odd : s.body_even)(s, units);
    const int32_t rest = width - lead - 4 * units;
    if (rest > 0) s.edge(s, rest, x + 4 * units);
    if (timed) AlignVote(align, s.counter->read(s.counter->ctx) - start);
  }
  // A last row without a partner is drawn alone, so that the pair routines do not touch a row
  // outside the rectangle.
  if (t == last) {
    place(t);
    s.row(s, sx, width);
  }
  // The votes were worked on as a local copy; storing them lets the next blit of this format
  // continue from here.
  StoreVotes(format.id, setup.vote_index, *s.rows_vote, align);
}

}  // namespace kyr::convert
