// Pictures in memory: allocation, the palette conversions, and the kit's
// one-time set-up.
#include "kyrstatus.h"
#include "platform/imaging/kit.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

using namespace kyr::imaging;

// The descriptor is cleared before the other arguments are checked, so after a failure `bits` is
// null and freeimage can still be called. Pixels it held before are not freed; the caller must
// release them first.
KYR_API int32_t allocimage(ImageDescriptor *image, int32_t width, int32_t height, int32_t depth) noexcept {
  if (!image) return KYRIMAGE_ERR_ARGUMENT;
  std::memset(image, 0, sizeof *image);
  if (depth != 8 && depth != 24) return KYRIMAGE_ERR_ARGUMENT;
  if (width <= 0 || height <= 0) return KYRIMAGE_ERR_ARGUMENT;
  // Rows are padded to 4 bytes, so a 24-bit row of 5 pixels takes 16 bytes. An empty result means
  // the size was refused.
  const auto bytes = kyr::CheckedImageBytes(uint64_t(width), uint64_t(height), uint64_t(depth), 4);
  if (!bytes) return KYRIMAGE_ERR_TOO_BIG;
  image->bits = static_cast<uint8_t *>(std::calloc(*bytes, 1));
  if (!image->bits) return KYRIMAGE_ERR_MEMORY;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->rowbytes = int32_t(kyr::ImageRowBytes(uint64_t(width), uint64_t(depth), 4));
  return KYRIMAGE_OK;
}

KYR_API int32_t freeimage(ImageDescriptor *image) noexcept {
  if (!image) return KYRIMAGE_ERR_ARGUMENT;
  std::free(image->bits);
  // Clearing the pointer makes a second call harmless, as free accepts null. The sizes and palette
  // stay as they were.
  image->bits = nullptr;
  return KYRIMAGE_OK;
}

KYR_API int32_t viewimage(const ImageDescriptor *, const char *) noexcept { return KYRIMAGE_ERR_UNSUPPORTED; }

KYR_API int32_t convertpaltorgb(const ImageDescriptor *image, ImageDescriptor *result) noexcept {
  // Converting in place is refused because allocimage clears `result`, which would lose the
  // source's pixels. On success the caller owns the new pixels and releases them with freeimage.
  if (!result || result == image) return KYRIMAGE_ERR_ARGUMENT;
  if (const int32_t e = CheckSource(image)) return e;
  if (image->depth != 8) return KYRIMAGE_ERR_ARGUMENT;
  if (const int32_t e = allocimage(result, image->width, image->height, 24)) return e;
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t *in = RowFromTop(image, uint64_t(y));
    uint8_t *out = RowFromTop(result, uint64_t(y));
    // Palette entries are 4 bytes apart and start with blue, green, red, the order of a 24-bit
    // pixel, so three bytes are copied as they are.
    for (int32_t x = 0; x < image->width; ++x, out += 3) std::memcpy(out, image->palette + in[x] * 4, 3);
  }
  return KYRIMAGE_OK;
}

namespace {

// One distinct colour of a picture (blue | green << 8 | red << 16), how
// often it occurs, and the palette entry it ends up in.
struct Colour {
  uint32_t bgr;
  uint32_t count;
  uint32_t entry;
};

// Channel 0 is blue, 1 green, 2 red, the same order as the bytes of a palette entry.
uint32_t Channel(uint32_t bgr, int c) { return (bgr >> (8 * c)) & 0xFF; }

// Sorts all the pixels so that equal colours stand together, then counts each group. The result
// ascends by bgr without duplicates, which the binary search in convertrgbtopal needs. The
// temporary list takes 4 bytes a pixel.
std::vector<Colour> DistinctColours(const ImageDescriptor *image) {
  std::vector<uint32_t> all;
  all.reserve(size_t(image->width) * size_t(image->height));
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t *p = RowFromTop(image, uint64_t(y));
    for (int32_t x = 0; x < image->width; ++x, p += 3) all.push_back(p[0] | p[1] << 8 | uint32_t(p[2]) << 16);
  }
  std::sort(all.begin(), all.end());
  std::vector<Colour> out;
  for (uint32_t c : all) {
    if (out.empty() || out.back().bgr != c) out.push_back({c, 0, 0});
    ++out.back().count;
  }
  return out;
}

// Median cut: the box with the widest channel range is split at the
// pixel-weighted median of that channel until there are `wanted` boxes or
// no box holds more than one colour.
void MedianCut(std::vector<Colour> &colours, uint32_t wanted, ImageDescriptor *result) {
  // A half-open range of `colours`. The boxes never overlap and together cover the whole list, so
  // sorting inside one leaves the others intact.
  struct Box {
    size_t begin, end;
    int channel;
    uint32_t range;
  };
  auto measure = [&](size_t begin, size_t end) {
    Box box{begin, end, 0, 0};
    for (int c = 0; c < 3; ++c) {
      uint32_t lo = 255, hi = 0;
      for (size_t i = begin; i < end; ++i) {
        lo = std::min(lo, Channel(colours[i].bgr, c));
        hi = std::max(hi, Channel(colours[i].bgr, c));
      }
      // Blue sets the starting range; a later channel replaces it only when strictly wider, so
      // ties go to the earlier one.
      if (hi - lo > box.range || c == 0) box.channel = c, box.range = hi - lo;
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, colours.size())};
  while (boxes.size() < wanted) {
    auto widest = std::max_element(boxes.begin(), boxes.end(),
                                   [](const Box &a, const Box &b) { return a.range < b.range; });
    // The colours are distinct, so a widest range of 0 means that every box holds a single colour
    // and nothing is left to split.
    if (widest->range == 0) break;
    // A copy is needed: the entry is overwritten with the lower half while the old end is still
    // wanted for the upper one. The push_back may also move the vector, after which `widest` must
    // not be used.
    const Box box = *widest;
    std::sort(colours.begin() + ptrdiff_t(box.begin), colours.begin() + ptrdiff_t(box.end),
              [c = box.channel](const Colour &a, const Colour &b) { return Channel(a.bgr, c) < Channel(b.bgr, c); });
    uint64_t total = 0, below = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
    size_t split = box.begin + 1;
    // Stopping before the last colour leaves both halves non-empty. Counts 5, 1, 1 split after the
    // first colour, since 5 * 2 >= 7; counts 1, 1, 6 never reach half in the loop and split after
    // the second.
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      below += colours[i].count;
      split = i + 1;
      if (below * 2 >= total) break;
    }
    *widest = measure(box.begin, split);
    boxes.push_back(measure(split, box.end));
  }
  for (size_t b = 0; b < boxes.size(); ++b) {
    uint64_t sum[3] = {}, count = 0;
    for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
      colours[i].entry = uint32_t(b);
      count += colours[i].count;
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t(Channel(colours[i].bgr, c)) * colours[i].count;
    }
    // The entry is the box's average weighted by pixel count, rounded to nearest. No box is empty,
    // so `count` is not 0.
    for (int c = 0; c < 3; ++c) result->palette[b * 4 + size_t(c)] = uint8_t((sum[c] + count / 2) / count);
  }
  // The splits left the list ordered by single channels; the caller's binary search needs it back
  // in bgr order.
  std::sort(colours.begin(), colours.end(), [](const Colour &a, const Colour &b) { return a.bgr < b.bgr; });
}

}  // namespace

KYR_API int32_t convertrgbtopal(const ImageDescriptor *image, ImageDescriptor *result, int32_t colours) noexcept {
  if (!result || result == image || colours < 1 || colours > 256) return KYRIMAGE_ERR_ARGUMENT;
  if (const int32_t e = CheckSource(image)) return e;
  if (image->depth != 24) return KYRIMAGE_ERR_ARGUMENT;
  return Guarded([&] {
    // Collecting the colours comes before the allocation, so an exception here leaves `result`
    // untouched.
    std::vector<Colour> distinct = DistinctColours(image);
    if (const int32_t e = allocimage(result, image->width, image->height, 8)) return e;
    // With few enough colours the conversion is exact: each gets its own entry, in ascending bgr
    // order.
    if (distinct.size() <= size_t(colours)) {
      for (size_t i = 0; i < distinct.size(); ++i) {
        distinct[i].entry = uint32_t(i);
        for (int c = 0; c < 3; ++c) result->palette[i * 4 + size_t(c)] = uint8_t(Channel(distinct[i].bgr, c));
      }
    } else {
      MedianCut(distinct, uint32_t(colours), result);
    }
    for (int32_t y = 0; y < image->height; ++y) {
      const uint8_t *in = RowFromTop(image, uint64_t(y));
      uint8_t *out = RowFromTop(result, uint64_t(y));
      for (int32_t x = 0; x < image->width; ++x, in += 3) {
        const uint32_t bgr = in[0] | in[1] << 8 | uint32_t(in[2]) << 16;
        // The list holds every colour of this same image, so the search always lands on an exact
        // match and never on the end. Entries stay below 256 and fit the byte.
        const auto it = std::lower_bound(distinct.begin(), distinct.end(), bgr,
                                         [](const Colour &a, uint32_t v) { return a.bgr < v; });
        out[x] = uint8_t(it->entry);
      }
    }
    return int32_t(KYRIMAGE_OK);
  });
}

// May be called repeatedly and from several threads: SilenceTiff runs once, and callers arriving
// meanwhile wait for it to finish.
KYR_API int32_t KYRVICInit(void) {
  static std::once_flag once;
  std::call_once(once, SilenceTiff);
  return 1;
}
