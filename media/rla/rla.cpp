// RLA reading. The header and the scan-line table are checked at open; the
// scan lines are decoded from one in-memory copy of the data, each plane
// bounded by its own byte count, the data read and its output row.
#include "media/rla/rla.h"

#include "media/byteorder.h"
#include "util/imagesize.h"
#include "util/kyrmem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kyr {
namespace {

using media::LoadBE16;
using media::LoadBE32;

// Turns run-length coded byte planes into rows of four-byte pixels. Opening builds one record with
// the file handle, the sizes and a top-first table of line offsets, and the read and the close
// work from it. A read loads the data afresh and walks each line's planes with a forward-moving
// cursor. Extra channels become panels on the right: depth and texture in the fourth byte of a
// pixel, normals in the first three. Planes must be taken or stepped over in stored order, since
// each is found by passing the ones before it.
constexpr uint32_t kNoLine = 0xFFFFFFFF;
constexpr uint32_t kFileBuffer = 4096;

int32_t LoadI16(const uint8_t *p) { return static_cast<int16_t>(LoadBE16(p)); }

// Collects the channel letters after the first '(' of the header text, up to a zero byte or the
// end of the field. Other characters add nothing and a repeated letter sets the same bit: "(ZUN)"
// sets bits 0, 3 and 4, so 0x19.
uint32_t AuxFlags(const uint8_t *program, uint32_t size) {
  const auto *open = static_cast<const uint8_t *>(std::memchr(program, '(', size));
  uint32_t flags = 0;
  if (!open) return flags;
  // The zero test comes before strchr, which would find its string's own terminator for a zero
  // byte and set bit 14.
  for (const uint8_t *p = open + 1; p < program + size && *p; ++p)
    if (const char *at = std::strchr(kRLAAuxLetters, *p)) flags |= 1u << (at - kRLAAuxLetters);
  return flags;
}

// Normals need three panels, which depth and texture can share because they use another byte of
// each pixel. Without normals, depth takes one, texture two, and both together three.
uint32_t ExtraPanels(uint32_t aux) {
  if ((aux & kRLANormal) || ((aux & kRLADepth) && (aux & kRLATexture))) return 3;
  if (aux & kRLATexture) return 2;
  return aux & kRLADepth ? 1 : 0;
}

// Walks one scan line's planes in order; every plane is bounded by the data.
struct LineCursor {
  const uint8_t *p;
  const uint8_t *end;
  uint32_t width;

  // The next plane's packets, or an empty span once the data is used up.
  void Plane(uint8_t *dest, uint32_t step) {
    // Fewer than two bytes cannot hold a plane's length, so the cursor goes to the end and the
    // line's later planes come out empty too.
    if (end - p < 2) {
      p = end;
      return;
    }
    const uint64_t bytes = std::min<uint64_t>(LoadBE16(p), end - p - 2);
    if (dest) RLAUnpackRun(p + 2, bytes, dest, step, width);
    p += 2 + bytes;
  }
  // Planes most significant first into the bytes of 32-bit values.
  void Word(uint8_t *values) {
    for (int k = 3; k >= 0; --k) Plane(values + k, 4);
  }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "planes fill floats from their top byte down");

}  // namespace

void RLAUnpackRun(const uint8_t *src, uint64_t size, uint8_t *dest, uint32_t step, uint32_t count) {
  uint64_t p = 0;
  for (uint32_t i = 0; i < count && p < size;) {
    // A count of 0 or more repeats the next byte count + 1 times, a negative one copies that many
    // bytes: 02 41 gives 41 41 41, and FE 10 20 gives 10 20.
    const int32_t c = static_cast<int8_t>(src[p++]);
    if (c >= 0) {
      if (p >= size) return;
      const uint8_t v = src[p++];
      for (int32_t k = 0; k <= c && i < count; ++k) dest[uint64_t{i++} * step] = v;
    } else {
      for (int32_t k = 0; k < -c && i < count && p < size; ++k) dest[uint64_t{i++} * step] = src[p++];
    }
  }
}

void RLAFloatToByte(const float *values, uint8_t *out, uint32_t step, uint32_t count, float lo, float hi) {
  const bool rising = lo < hi;
  for (uint32_t i = 0; i < count; ++i) {
    const float v = values[i];
    uint8_t b;
    // With lo equal to hi, a value ends in this branch or the next, so the division below does not
    // meet a zero range.
    if (std::isnan(v) || (rising ? v <= lo : v >= lo)) {
      b = 0;
    } else if (rising ? v >= hi : v <= hi) {
      b = 255;
    } else {
      const double scaled = (double{v} - lo) * 255.0 / (double{hi} - lo) + 0.5;
      b = static_cast<uint8_t>(std::min(255.0, std::nearbyint(scaled)));
    }
    out[uint64_t{i} * step] = b;
  }
}

RLAFile *RLAFileOpen(const char *name) {
  KYRFile *file = KYRFileOpen(kFileBuffer, name, KYRFILE_READ);
  if (!file) return nullptr;
  uint8_t h[kRLAHeaderBytes];
  RLAFile *rla = nullptr;
  uint32_t *table = nullptr;
  if (KYRFileGetNB(file, h, kRLAHeaderBytes) == kRLAHeaderBytes) {
    const uint32_t width = std::abs(LoadI16(h + 10) - LoadI16(h + 8)) + 1;
    const int32_t bottom = LoadI16(h + 12), top = LoadI16(h + 14);
    const uint32_t height = std::abs(top - bottom) + 1;
    const int32_t revision = LoadI16(h + 26);
    const uint32_t aux = AuxFlags(h + 400, 64);
    const uint64_t output_width = uint64_t{1 + ExtraPanels(aux)} * width;
    const bool fits = width <= kRLAMaxSide && height <= kRLAMaxSide && CheckedImageBytes(output_width, height, 32);
    if (fits && LoadI16(h + 20) == 3 && (revision == -2 || revision == -3) && LoadI16(h + 658) == 8 &&
        LoadI16(h + 662) == 8) {
      // The record and its table share one block, so freeing the record frees both.
      GroupAlloc group;
      group.Add(&table, 4 * height);
      rla = static_cast<RLAFile *>(group.Commit(sizeof(RLAFile)));
      if (rla) {
        *rla = RLAFile{static_cast<uint32_t>(output_width), height, LoadI16(h + 22) != 0 ? 1u : 0u, file,
                       KYRFileSize(file), kRLAHeaderBytes + 4ull * height, 0, width, aux, table};
        rla->data_size = rla->file_size > rla->data_start ? rla->file_size - rla->data_start : 0;
        if (KYRFileGetNB(file, table, 4 * height) != 4 * height) {
          kyrfree(rla);
          rla = nullptr;
        } else {
          for (uint32_t r = 0; r < height; ++r) {
            // Each entry is converted where it lies, from a file offset to one from the data
            // start. With 100 lines the data starts at 1140: an entry of 1140 becomes 0, and 1139
            // or an offset past the file becomes kNoLine.
            const uint64_t at = LoadBE32(reinterpret_cast<uint8_t *>(table + r));
            table[r] = at >= rla->data_start && at - rla->data_start < rla->data_size
                           ? static_cast<uint32_t>(at - rla->data_start)
                           : kNoLine;
          }
          if (bottom < top) std::reverse(table, table + height);
        }
      }
    }
  }
  if (!rla) KYRFileClose(file);
  return rla;
}

void RLAFileGet(RLAFile *rla, uint8_t *buffer, uint32_t pitch) {
  if (!rla || !buffer || pitch < uint64_t{rla->output_width} * 4 || rla->data_size > UINT32_MAX - 1) return;
  const uint32_t width = rla->width, data_bytes = static_cast<uint32_t>(rla->data_size);
  // The data, then room for one plane group of 32-bit values.
  GroupAlloc group;
  uint8_t *data = nullptr, *values = nullptr;
  group.Add(&data, data_bytes);
  group.Add(&values, 4 * width);
  void *block = group.Commit(0);
  if (!block) return;
  KYRFileSetPos(rla->file, rla->data_start);
  const uint32_t got = KYRFileGetNB(rla->file, data, data_bytes);
  const uint64_t panel = uint64_t{width} * 4;
  const bool depth = rla->aux_flags & kRLADepth;
  auto *floats = reinterpret_cast<float *>(values);
  for (uint32_t r = 0; r < rla->height; ++r) {
    uint8_t *row = buffer + uint64_t{r} * pitch;
    // Cleared first, because a missing line or a plane that ends early leaves the bytes it does
    // not reach as they are.
    std::memset(row, 0, uint64_t{rla->output_width} * 4);
    if (rla->table[r] == kNoLine || rla->table[r] >= got) continue;
    LineCursor line{data + rla->table[r], data + got, width};
    for (int c = 0; c < 3; ++c) line.Plane(row + c, 4);
    if (rla->has_matte) line.Plane(row + 3, 4);
    for (uint32_t bit = 0; bit < 14; ++bit) {
      if (!(rla->aux_flags & 1u << bit)) continue;
      std::memset(values, 0, 4 * width);
      switch (1u << bit) {
        case kRLADepth:
          line.Word(values);
          RLAFloatToByte(floats, row + panel + 3, 4, width, 0.0f, -1000.0f);
          break;
        case kRLATexture:
          line.Word(values);
          // With depth in panel 1, the first texture group goes to panel 3 and the second to panel
          // 2; without depth they go to 2 and 1.
          RLAFloatToByte(floats, row + (depth ? 3 : 2) * panel + 3, 4, width, 0.0f, 1.0f);
          std::memset(values, 0, 4 * width);
          line.Word(values);
          RLAFloatToByte(floats, row + (depth ? 2 : 1) * panel + 3, 4, width, 0.0f, 1.0f);
          break;
        case kRLANormal:
          line.Word(values);
          for (uint32_t x = 0; x < width; ++x) {
            uint32_t n;
            std::memcpy(&n, values + 4 * x, 4);
            for (uint32_t k = 0; k < 3; ++k) {
              // Keeps the top 8 bits of each 10-bit field: bits 22 to 29, 12 to 19 and 2 to 9 for
              // panels 1, 2 and 3.
              const auto grey = static_cast<uint8_t>(n >> (22 - 10 * k));
              std::memset(row + (k + 1) * panel + 4 * x, grey, 3);
            }
          }
          break;
        default:
          // A channel that is not shown is still stepped over by its plane count, or the next one
          // would start at the wrong plane.
          for (uint32_t k = 0; k < kRLAAuxPlanes[bit]; ++k) line.Plane(nullptr, 0);
          break;
      }
    }
  }
  kyrfree(block);
}

void RLAFileClose(RLAFile **rla) {
  if (!rla || !*rla) return;
  KYRFileClose((*rla)->file);
  kyrfree(*rla);
  *rla = nullptr;
}

}  // namespace kyr
