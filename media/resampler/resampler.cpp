// The resampler runs in strips of output columns: each strip fetches only
// the source columns its contributors reach, filters them horizontally into
// a column buffer of source height x strip width x 4 doubles, then filters
// that vertically. Every sum adds its terms in contributor order, so the
// result is the same whatever the strip width.
#include "media/resampler/resampler.h"

#include "kyrcommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kyr::media {

// The Mitchell-Netravali cubic with B = C = 1/3. Both pieces give 1/18 at distance 1, so the curve
// has no step there, and its negative lobes between 1 and 2 keep edges sharper.
double FilterMitchell(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return (7.0 / 6.0) * a * a * a - 2.0 * x * x + 8.0 / 9.0;
  if (a < 2.0) return -(7.0 / 18.0) * a * a * a + 2.0 * x * x - (10.0 / 3.0) * a + 16.0 / 9.0;
  return 0.0;
}

double FilterTriangle(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

// One end is open so that a position midway between two source pixels takes just one: at 0.5,
// pixel 0 gives x = 0.5 and counts, pixel 1 gives -0.5 and does not.
double FilterBox(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

// An unknown filter number falls back to entry 0, Mitchell, here as in FilterFunction; the two
// tables must keep the same order.
double FilterSupport(uint32_t filter) {
  static constexpr double kSupport[3] = {2.0, 1.0, 0.5};
  return kSupport[filter < 3 ? filter : 0];
}

FilterKernel FilterFunction(uint32_t filter) {
  static constexpr FilterKernel kKernels[3] = {FilterMitchell, FilterTriangle, FilterBox};
  return kKernels[filter < 3 ? filter : 0];
}

namespace {

constexpr uint32_t kStrip = 32;
constexpr uint64_t kMaxBlock = 0xFFFFF000u;

// Sizes are added up in 64 bits and checked here, before the cast could cut them to a smaller
// block than the caller goes on to fill.
void *Allocate(uint64_t bytes) { return bytes <= kMaxBlock ? kyrmalloc(uint32_t(bytes)) : nullptr; }

// Source positions outside 0 .. m - 1 are mirrored without repeating the edge.
int32_t Mirror(int64_t j, int64_t m) {
  // With m = 5, position -1 gives 1 and position 5 gives 3. The remainders keep the result inside
  // 0 .. m - 1 even when the filter reaches further than the source is wide.
  if (j < 0) return int32_t(-j % m);
  if (j >= m) return int32_t(m - (j - m + 1) % m - 1);
  return int32_t(j);
}

}  // namespace

bool ResamplerWeights(ResamplerList *list, uint32_t n, uint32_t m, uint32_t filter) {
  *list = ResamplerList{};
  if (n == 0 || m == 0) return false;
  const FilterKernel f = FilterFunction(filter);
  const double s = FilterSupport(filter);
  // Maps the first and last output pixels onto the first and last source pixels: n = 5 from m = 3
  // gives g = 2, and output 4 lies at source 2. With a single pixel on either side that formula
  // would give 0 or divide by 0, so the plain ratio is used.
  const double g = (n == 1 || m == 1) ? double(n) / double(m) : double(n - 1) / double(m - 1);
  const bool reduce = g < 1.0;
  // When reducing, the kernel is stretched by 1 / g so that all source pixels contribute. For the
  // triangle with n = 3 and m = 5, g is 0.5 and w is 2; output 1 at source 2 gets weights 0, 0.25,
  // 0.5, 0.25, 0 from sources 0 .. 4.
  const double w = reduce ? s / g : s;
  const double slots_d = reduce ? std::ceil(2.0 * w + 1.0) : std::round(2.0 * s + 1.0);
  const uint64_t slots = uint64_t(slots_d);
  // Rounded up to a multiple of 8 so that the entries behind the counts, which hold doubles, are
  // aligned: 3 counts take 12 bytes and get 16.
  const uint64_t count_bytes = (uint64_t{n} * 4 + 7) / 8 * 8;
  void *block = Allocate(count_bytes + uint64_t{n} * slots * sizeof(ResamplerEntry));
  if (!block) return false;
  list->counts = static_cast<uint32_t *>(block);
  list->entries = reinterpret_cast<ResamplerEntry *>(static_cast<uint8_t *>(block) + count_bytes);
  list->slots = uint32_t(slots);
  for (uint32_t i = 0; i < n; ++i) {
    const double c = double(i) / g;
    ResamplerEntry *e = list->entries + uint64_t{i} * slots;
    uint32_t k = 0;
    double sum = 0.0;
    const int64_t from = int64_t(std::ceil(c - w)), to = int64_t(std::floor(c + w));
    for (int64_t j = from; j <= to && k < slots; ++j, ++k) {
      const double weight = reduce ? g * f(g * (c - double(j))) : f(c - double(j));
      e[k].weight = weight;
      e[k].index = Mirror(j, m);
      sum += weight;
    }
    // Scales the weights to add up to 1, so an area of one colour keeps its value. A sum of 0
    // cannot be divided by, and those weights stay as they are.
    if (sum != 0.0)
      for (uint32_t q = 0; q < k; ++q) e[q].weight = e[q].weight / sum;
    list->counts[i] = k;
  }
  return true;
}

void ResamplerListFree(ResamplerList *list) {
  // counts is the start of the single block that also holds entries, so one free releases both.
  kyrfree(list->counts);
  *list = ResamplerList{};
}

// Lives at the head of one block that also holds the arrays from strip_first to fetched; the two
// lists are blocks of their own. column, row and fetched are scratch that ResamplerRun overwrites
// despite its const pointer, so one resampler must not run in two threads at once.
struct Resampler {
  uint32_t dst_width, dst_height, src_width, src_height;
  ResamplerList h, v;
  uint32_t strips;
  uint32_t span;            // the widest strip's source columns
  uint32_t *strip_first;    // per strip: its first source column
  uint32_t *strip_count;    // and how many it reaches
  double *column;           // source height x kStrip x 4
  double *row;              // span x 4
  uint32_t *fetched;        // span
};

Resampler *ResamplerCreate(uint32_t filter, uint32_t dst_width, uint32_t dst_height, uint32_t src_width,
                           uint32_t src_height) {
  if (dst_width == 0 || dst_height == 0 || src_width == 0 || src_height == 0) return nullptr;
  ResamplerList h, v;
  if (!ResamplerWeights(&h, dst_width, src_width, filter)) return nullptr;
  if (!ResamplerWeights(&v, dst_height, src_height, filter)) {
    ResamplerListFree(&h);
    return nullptr;
  }
  // Rounded up: 70 output columns make 3 strips, the last 6 wide.
  const uint32_t strips = (dst_width + kStrip - 1) / kStrip;
  // Each strip's reach in the source, to fetch no more of a row than it uses.
  uint32_t span = 1;
  std::vector<uint32_t> first(strips), count(strips);
  for (uint32_t s = 0; s < strips; ++s) {
    // Starts as an empty range. Mirrored indices do not rise in order, so every contributor is
    // looked at, not just the first and last.
    uint32_t lo = src_width - 1, hi = 0;
    for (uint32_t x = s * kStrip; x < std::min(dst_width, (s + 1) * kStrip); ++x)
      for (uint32_t k = 0; k < h.counts[x]; ++k) {
        const uint32_t j = uint32_t(h.entries[uint64_t{x} * h.slots + k].index);
        lo = std::min(lo, j);
        hi = std::max(hi, j);
      }
    if (hi < lo) hi = lo;
    first[s] = lo;
    count[s] = hi - lo + 1;
    span = std::max(span, count[s]);
  }
  // Each part is rounded to 16 bytes or made of whole doubles, which keeps the double arrays
  // aligned; the 32-bit array goes last.
  const uint64_t header = (sizeof(Resampler) + 15) / 16 * 16;
  const uint64_t strip_bytes = (uint64_t{strips} * 8 + 15) / 16 * 16;
  const uint64_t column_bytes = uint64_t{src_height} * kStrip * 4 * sizeof(double);
  const uint64_t row_bytes = uint64_t{span} * 4 * sizeof(double);
  uint8_t *block = static_cast<uint8_t *>(
      Allocate(header + strip_bytes + column_bytes + row_bytes + uint64_t{span} * 4));
  if (!block) {
    ResamplerListFree(&h);
    ResamplerListFree(&v);
    return nullptr;
  }
  Resampler *r = reinterpret_cast<Resampler *>(block);
  r->dst_width = dst_width;
  r->dst_height = dst_height;
  r->src_width = src_width;
  r->src_height = src_height;
  r->h = h;
  r->v = v;
  r->strips = strips;
  r->span = span;
  r->strip_first = reinterpret_cast<uint32_t *>(block + header);
  r->strip_count = r->strip_first + strips;
  r->column = reinterpret_cast<double *>(block + header + strip_bytes);
  r->row = reinterpret_cast<double *>(block + header + strip_bytes + column_bytes);
  r->fetched = reinterpret_cast<uint32_t *>(block + header + strip_bytes + column_bytes + row_bytes);
  std::copy(first.begin(), first.end(), r->strip_first);
  std::copy(count.begin(), count.end(), r->strip_count);
  return r;
}

// Source rows are fetched again for every strip, after earlier strips have been written, so dst
// must not overlap src.
void ResamplerRun(const Resampler *r, uint8_t *dst, int64_t dst_pitch, const uint8_t *src, int64_t src_pitch,
                  PixelFetch fetch, const void *context) {
  const ResamplerList &h = r->h, &v = r->v;
  double *const column = r->column;
  double *const rowd = r->row;
  for (uint32_t s = 0; s < r->strips; ++s) {
    const uint32_t x0 = s * kStrip, cols = std::min(kStrip, r->dst_width - x0);
    const uint32_t lo = r->strip_first[s], span = r->strip_count[s];
    for (uint32_t y = 0; y < r->src_height; ++y) {
      fetch(context, src + int64_t(y) * src_pitch, lo, span, r->fetched);
      for (uint32_t j = 0; j < span; ++j) {
        const uint32_t p = r->fetched[j];
        rowd[j * 4 + 0] = double(p >> 24);
        rowd[j * 4 + 1] = double((p >> 16) & 0xFF);
        rowd[j * 4 + 2] = double((p >> 8) & 0xFF);
        rowd[j * 4 + 3] = double(p & 0xFF);
      }
      // Rows of the column buffer stay kStrip wide even in a narrower last strip; the vertical
      // pass relies on the same spacing.
      double *out = column + uint64_t{y} * kStrip * 4;
      for (uint32_t c = 0; c < cols; ++c) {
        const ResamplerEntry *e = h.entries + uint64_t{x0 + c} * h.slots;
        const uint32_t n = h.counts[x0 + c];
        double a = 0.0, red = 0.0, green = 0.0, blue = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
          const double w = e[k].weight;
          // Indices count from the source's left edge, while the row buffer starts at the strip's
          // first column lo.
          const double *p = rowd + uint64_t(uint32_t(e[k].index) - lo) * 4;
          a += w * p[0];
          red += w * p[1];
          green += w * p[2];
          blue += w * p[3];
        }
        // Kept as unrounded doubles, since values beyond 0 .. 255 from negative weights may still
        // even out in the vertical pass.
        out[c * 4 + 0] = a;
        out[c * 4 + 1] = red;
        out[c * 4 + 2] = green;
        out[c * 4 + 3] = blue;
      }
    }
    for (uint32_t y = 0; y < r->dst_height; ++y) {
      double acc[kStrip * 4] = {};
      const ResamplerEntry *e = v.entries + uint64_t{y} * v.slots;
      const uint32_t n = v.counts[y];
      for (uint32_t k = 0; k < n; ++k) {
        const double w = e[k].weight;
        const double *p = column + uint64_t(uint32_t(e[k].index)) * kStrip * 4;
        for (uint32_t t = 0; t < cols * 4; ++t) acc[t] += w * p[t];
      }
      uint8_t *out = dst + int64_t(y) * dst_pitch + uint64_t{x0} * 4;
      for (uint32_t c = 0; c < cols; ++c) {
        const uint32_t pixel = ChannelByte(acc[c * 4]) << 24 | ChannelByte(acc[c * 4 + 1]) << 16 |
                               ChannelByte(acc[c * 4 + 2]) << 8 | ChannelByte(acc[c * 4 + 3]);
        // Copied bytewise because dst and its pitch need not be multiples of 4.
        std::memcpy(out + c * 4, &pixel, 4);
      }
    }
  }
}

void ResamplerFree(Resampler *r) {
  if (!r) return;
  // The lists are reached through r, so they go before the block that holds it.
  ResamplerListFree(&r->h);
  ResamplerListFree(&r->v);
  kyrfree(r);
}

uint32_t ResamplerDstWidth(const Resampler *r) { return r->dst_width; }
uint32_t ResamplerDstHeight(const Resampler *r) { return r->dst_height; }
uint32_t ResamplerSrcWidth(const Resampler *r) { return r->src_width; }
uint32_t ResamplerSrcHeight(const Resampler *r) { return r->src_height; }

}  // namespace kyr::media
