/*
 * Builds the lookup data for turning Y, U and V bytes into colour: scaled luma, chroma terms,
 * plain grey levels, a clamp table and the 16-bit layouts. Tables and Layout16For each fill a
 * function-local static on first use, which C++ makes thread-safe. Later calls return a reference
 * to the same constant data.
 */
#include "codec/convert/tables.h"

#include <algorithm>

namespace kyr::convert {
namespace {

int16_t Term(int32_t factor, int32_t k) {
  // C++ division truncates toward zero, as the tables want.
  return static_cast<int16_t>(factor * k / 32768);
}

ColourTables BuildTables() {
  ColourTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = static_cast<int16_t>(std::clamp(i - 16, 0, 219) * 38154 / 32768);
    t.ub[i] = Term(66101, i - 128);
    t.vg[i] = Term(26639, 128 - i);
    t.ug[i] = Term(12837, 128 - i);
    t.vr[i] = Term(52299, i - 128);
    t.grey[i] = static_cast<uint8_t>(i <= 16 ? 0 : i >= 235 ? 255 : 255 * (i - 16) / 219);
  }
  // The lowest sum is luma 0 plus ub[0], -8460928 / 32768 = -258, and the highest is 254 + 256 =
  // 510, so the offset of 258 keeps each index in range.
  for (int i = -258; i < 512; ++i)
    t.clamp_storage[i + 258] = static_cast<uint8_t>(std::clamp(i, 0, 255));
  return t;
}

Layout16 BuildLayout(int code) {
  struct Row {
    int w0, w1, s1, w2, s2, k, top, pattern;
  };
  Row row{};
  switch (code) {
    case 7: row = {4, 4, 4, 4, 8, 4769, 15, 0x0111}; break;
    case 8:
    case 9: row = {5, 5, 5, 5, 10, 9538, 31, 0x0421}; break;
    // Green has six bits but grey_top is 31, so the pattern puts the grey level at bits 0, 6 and
    // 11 and leaves green's lowest bit clear.
    case 10: row = {5, 6, 5, 5, 11, 9538, 31, 0x0841}; break;
    case 11: row = {6, 5, 6, 5, 11, 9538, 31, 0x0842}; break;
    case 12: row = {6, 6, 6, 4, 12, 4769, 15, 0x1104}; break;
    default: break;  // no 16-bit layout: every width 0
  }
  Layout16 l{};
  l.width[0] = row.w0;
  l.width[1] = row.w1;
  l.width[2] = row.w2;
  l.shift[0] = 0;
  l.shift[1] = row.s1;
  l.shift[2] = row.s2;
  l.grey_k = static_cast<uint16_t>(row.k);
  l.grey_top = static_cast<uint16_t>(row.top);
  l.grey_pattern = static_cast<uint16_t>(row.pattern);
  return l;
}

struct AllLayouts {
  Layout16 by_code[16];
  AllLayouts() {
    for (int c = 0; c < 16; ++c) by_code[c] = BuildLayout(c);
  }
};

}  // namespace

const ColourTables &Tables() {
  static const ColourTables tables = BuildTables();
  return tables;
}

const Layout16 &Layout16For(int code) {
  static const AllLayouts layouts;
  return layouts.by_code[(code >= 0 && code < 16) ? code : 0];
}

}  // namespace kyr::convert
