// The changed-block path against the whole-rectangle path and against the
// per-pixel model: which blocks it converts, how it merges spans, its strips
// and its fallbacks.
#include "blocks_model.h"

#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/convert/blocks.h"
#include "vexoblit.h"

namespace {

using blockmodel::Map;
using convmodel::Case;

// Planes of 96 x 128 pixels: 6 x 8 blocks.
constexpr int kPlaneWidth = 96, kPlaneHeight = 128;
constexpr int kAcross = kPlaneWidth / 16, kBlockRows = kPlaneHeight / 16;

struct Geometry {
  const char *name;
  int sx, sy, w, h, dx, dy;
  bool off_grid;  // in some mode
};

// On the grid with right and bottom strips (an odd destination x and an odd
// strip width for the pair alignment), exactly on the grid, narrower than a
// block, and off the grid (x; y; y only in mode 6).
const Geometry kGeometries[] = {
    {"strips", 16, 32, 69, 50, 3, 1, false},
    {"grid", 0, 0, 64, 64, 0, 0, false},
    {"narrow", 0, 0, 12, 40, 2, 0, false},
    {"off x", 8, 0, 40, 40, 1, 2, true},
    {"off y", 0, 8, 40, 40, 0, 0, true},
    {"off y in mode 6", 16, 16, 48, 48, 4, 0, true},
};

Case MakeCase(int code, int mode, int flags, const Geometry &g, bool negative, int misalign, bool simd) {
  return Case{code, mode, (flags & 1) != 0, (flags & 2) != 0, g.sx, g.sy, g.w, g.h, g.dx, g.dy, negative, misalign,
              simd};
}

std::string Describe(const Case &c, const char *what) { return convmodel::Describe(c) + " " + what; }

const convmodel::Frame &TestFrame() {
  static const convmodel::Frame frame(kPlaneWidth, kPlaneHeight, 4321);
  return frame;
}

TEST(Blocks, AllChangedMapGivesTheWholeRectanglePixels) {
  convmodel::FixedChoices fixed;
  const Map all(kAcross, kBlockRows, 1);
  int failures = 0;
  for (int code = 1; code <= 14; ++code)
    for (int mode = 0; mode < 8; ++mode)
      for (int flags = 0; flags < 4; ++flags)
        for (const Geometry &g : kGeometries)
          for (int variant = 0; variant < 2 && failures < 10; ++variant) {
            const Case c = MakeCase(code, mode, flags, g, variant == 1, variant ? 1 : 2, false);
            const auto result = blockmodel::SameBytes(blockmodel::Convert(TestFrame(), c, nullptr),
                                                      blockmodel::Convert(TestFrame(), c, &all), Describe(c, g.name));
            if (!result) ++failures, ADD_FAILURE() << result.message();
          }
}

// The maps the model checks: each names the blocks that changed.
struct NamedMap {
  const char *name;
  Map map;
};

std::vector<NamedMap> TestMaps() {
  std::vector<NamedMap> maps;
  maps.push_back({"none", Map(kAcross, kBlockRows)});
  maps.push_back({"all", Map(kAcross, kBlockRows, 1)});
  Map single(kAcross, kBlockRows);
  single.at(2, 2) = 1;
  maps.push_back({"single", single});
  // Neighbours the walk takes as one pair (from x 16: blocks 1 and 2) and
  // neighbours that straddle two pairs (blocks 2 and 3).
  Map adjacent(kAcross, kBlockRows);
  adjacent.at(1, 2) = adjacent.at(2, 2) = 7;
  adjacent.at(2, 3) = adjacent.at(3, 3) = 1;
  adjacent.at(0, 0) = adjacent.at(1, 0) = 1;
  maps.push_back({"adjacent", adjacent});
  Map checker(kAcross, kBlockRows);
  for (int by = 0; by < kBlockRows; ++by)
    for (int bx = 0; bx < kAcross; ++bx) checker.at(bx, by) = (bx + by) & 1;
  maps.push_back({"checkerboard", checker});
  Map odd_row(kAcross, kBlockRows);
  for (int bx = 0; bx < kAcross; ++bx) odd_row.at(bx, 3) = 0x80;
  maps.push_back({"odd map row", odd_row});
  Map random(kAcross, kBlockRows);
  std::mt19937 rng(77);
  for (auto &b : random.bytes) b = (rng() % 4 == 0) ? uint8_t(rng() | 1) : 0;
  maps.push_back({"random", random});
  return maps;
}

TEST(Blocks, ConvertsExactlyTheChangedBlocksAndTheStrips) {
  convmodel::FixedChoices fixed;
  const auto maps = TestMaps();
  int failures = 0;
  // Codes 9-12 share one descriptor, mode 7 is mode 0; grey and the chroma
  // swap turn with the case; off the grid only the maps' extremes matter.
  for (bool simd : {false, true})
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 14})
      for (int mode = 0; mode < 7; ++mode)
        for (int gi = 0; gi < int(std::size(kGeometries)); ++gi)
          for (const NamedMap &nm : maps) {
            const Geometry &g = kGeometries[gi];
            if (g.off_grid && std::string(nm.name) != "checkerboard" && std::string(nm.name) != "none") continue;
            if (failures >= 10) return;
            const int flags = (code + mode + gi) & 3;
            const bool negative = (code + mode) & 1;
            const Case c = MakeCase(code, mode, flags, g, negative, (code + mode) & 3, simd);
            convmodel::Target want = convmodel::MakeTarget(c);
            blockmodel::Model(TestFrame(), c, nm.map, want);
            const auto result = blockmodel::SameBytes(want, blockmodel::Convert(TestFrame(), c, &nm.map),
                                                      Describe(c, nm.name) + " " + g.name);
            if (!result) ++failures, ADD_FAILURE() << result.message();
          }
}

// In mode 6 a band of 16 destination rows reads 32 source rows, which lie
// under two map rows; a change recorded only in the second converts it.
TEST(Blocks, ModeSixConvertsABandChangedOnlyInItsSecondMapRow) {
  convmodel::FixedChoices fixed;
  Map odd(kAcross, kBlockRows);
  odd.at(1, 1) = 1;
  const Map none(kAcross, kBlockRows);
  const Case c{3, 6, false, false, 0, 0, 64, 64, 0, 0, false, 0, false};
  const convmodel::Target untouched = blockmodel::Convert(TestFrame(), c, &none);
  const convmodel::Target converted = blockmodel::Convert(TestFrame(), c, &odd);
  const convmodel::Target whole = blockmodel::Convert(TestFrame(), c, nullptr);
  // Block column 1 of the first band: destination rows 0, 2, ..., 30.
  for (int r = 0; r < 32; ++r)
    for (int x = 16; x < 32; ++x)
      for (int b = 0; b < 4; ++b) {
        const size_t at = converted.origin + size_t(r) * converted.pitch + size_t(x) * 4 + b;
        const convmodel::Target &want = (r % 2 == 0) ? whole : untouched;
        ASSERT_EQ(want.buffer[at], converted.buffer[at]) << "row " << r << " x " << x;
      }
  EXPECT_NE(untouched.buffer, converted.buffer);
}

// A descriptor whose even body records its calls: (units, source x, source row).
std::vector<std::tuple<int, int, int>> g_calls;
const uint8_t *g_luma = nullptr;

void RecordingBody(kyr::convert::BlitState &s, int32_t units) {
  const ptrdiff_t at = s.luma0 - g_luma;
  g_calls.emplace_back(units, int(at % kPlaneWidth), int(at / kPlaneWidth));
}

TEST(Blocks, ChangedNeighboursGoAsOne32PixelSpanAndLoneBlocksAs16) {
  kyr::convert::VexoBlitFormat recording = kyr::convert::Format(kyr::convert::kFmt32Bgr);
  recording.plain[kyr::convert::kColourEven].fn = &RecordingBody;
  Map map(kAcross, kBlockRows);
  map.at(0, 0) = map.at(1, 0) = map.at(2, 0) = 1;  // a pair, then a lone first block
  map.at(1, 1) = map.at(2, 1) = 1;                  // a lone second, then a lone first
  map.at(4, 1) = 1;                                 // the single block after the pairs
  kyr::convert::VexoPlanes planes;
  kyr::convert::PackedPlanes(TestFrame().luma(), kPlaneWidth, kPlaneHeight, nullptr, &planes);
  g_luma = planes.luma;
  g_calls.clear();
  std::vector<uint8_t> dst(80 * 4 * 32);
  kyr::convert::Init(3);
  kyr::convert::VexoBlitBlocks(recording, dst.data(), 80 * 4, planes, {0, 0, 0, 0, 80, 32}, 3 | kyr::kFlagNoMMX,
                               {map.bytes.data(), kAcross});
  std::vector<std::tuple<int, int, int>> want;
  auto span = [&](int units, int x, int band) {
    for (int r = 0; r < 16; r += 2) want.emplace_back(units, x, 16 * band + r);
  };
  span(8, 0, 0), span(4, 32, 0);
  span(4, 16, 1), span(4, 32, 1), span(4, 64, 1);
  EXPECT_EQ(want, g_calls);
}

// The entry points themselves, with their own pair alignment: odd
// destination x and widths, all blocks changed, against the whole-rectangle
// entries.
TEST(Blocks, EntriesMatchTheWholeRectangleEntries) {
  using Whole = void (*)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, uint32_t);
  using Mask = void (*)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *, int32_t,
                        int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t);
  using WholeAlpha = void (*)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t, const uint8_t *, uint32_t);
  using MaskAlpha = void (*)(void *, int32_t, int32_t, int32_t, const uint8_t *, int32_t, const uint8_t *, int32_t,
                             int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t *, uint32_t);
  struct Pair {
    int code;
    Whole whole;
    Mask mask;
    WholeAlpha whole_alpha;
    MaskAlpha mask_alpha;
  };
  const Pair pairs[] = {
      {1, YUV_blit_24bpp, YUV_blit_24bpp_mask, nullptr, nullptr},
      {2, YUV_blit_24rbpp, YUV_blit_24rbpp_mask, nullptr, nullptr},
      {3, YUV_blit_32bpp, YUV_blit_32bpp_mask, nullptr, nullptr},
      {4, YUV_blit_32rbpp, YUV_blit_32rbpp_mask, nullptr, nullptr},
      {5, nullptr, nullptr, YUV_blit_32abpp, YUV_blit_32abpp_mask},
      {6, nullptr, nullptr, YUV_blit_32rabpp, YUV_blit_32rabpp_mask},
      {7, nullptr, nullptr, YUV_blit_4444, YUV_blit_4444_mask},
      {8, nullptr, nullptr, YUV_blit_5551, YUV_blit_5551_mask},
      {10, YUV_blit_16bpp, YUV_blit_16bpp_mask, nullptr, nullptr},
      {13, YUV_blit_YUY2, YUV_blit_YUY2_mask, nullptr, nullptr},
      {14, YUV_blit_UYVY, YUV_blit_UYVY_mask, nullptr, nullptr},
  };
  convmodel::FixedChoices fixed;
  const Map all(kAcross, kBlockRows, 1);
  const convmodel::Frame &f = TestFrame();
  for (const Pair &p : pairs)
    for (int mode : {0, 1, 4, 6})
      for (int dx : {0, 1})
        for (int w : {37, 38, 51}) {
          const Case c{p.code, mode, false, false, 16, 32, w, 50, dx, 1, false, 0, false};
          convmodel::Target want = convmodel::MakeTarget(c), got = want;
          const uint32_t flags = blockmodel::FlagsOf(c);
          YUV_init(p.code);
          if (p.whole) {
            p.whole(want.buffer.data() + want.origin, c.dx, c.dy, int32_t(want.pitch), f.luma(), c.sx, c.sy, c.w, c.h,
                    f.pw, f.ph, flags);
            p.mask(got.buffer.data() + got.origin, c.dx, c.dy, int32_t(got.pitch), all.bytes.data(), kAcross, f.luma(),
                   c.sx, c.sy, c.w, c.h, f.pw, f.ph, flags);
          } else {
            p.whole_alpha(want.buffer.data() + want.origin, c.dx, c.dy, int32_t(want.pitch), f.luma(), c.sx, c.sy,
                          c.w, c.h, f.pw, f.ph, f.alpha.data(), flags);
            p.mask_alpha(got.buffer.data() + got.origin, c.dx, c.dy, int32_t(got.pitch), all.bytes.data(), kAcross,
                         f.luma(), c.sx, c.sy, c.w, c.h, f.pw, f.ph, f.alpha.data(), flags);
          }
          EXPECT_TRUE(blockmodel::SameBytes(want, got, convmodel::Describe(c)));
        }
}

// A map narrower than the planes cannot describe them: the rectangle is
// converted whole. Codes without a changed-block form answer false.
TEST(Blocks, NarrowMapsConvertWholeAndYV12HasNoBlockForm) {
  convmodel::FixedChoices fixed;
  const Case c{3, 0, false, false, 0, 0, 48, 48, 0, 0, false, 0, false};
  Map narrow(kAcross - 1, kBlockRows + 2);
  const convmodel::Target whole = blockmodel::Convert(TestFrame(), c, nullptr);
  EXPECT_TRUE(blockmodel::SameBytes(whole, blockmodel::Convert(TestFrame(), c, &narrow), "narrow map"));

  const Map all(kAcross, kBlockRows, 1);
  uint8_t dst[64] = {};
  const kyr::convert::VexoPlanes planes = blockmodel::PlanesOf(TestFrame(), c);
  for (int code : {0, 15, 16, -1})
    EXPECT_FALSE(kyr::convert::ConvertBlocks(code, dst, 64, planes, {0, 0, 0, 0, 4, 4}, uint32_t(code) & 15,
                                             all.bytes.data(), kAcross))
        << code;
  EXPECT_TRUE(kyr::convert::ConvertBlocks(3, dst, 16, planes, {0, 0, 0, 0, 4, 4}, 3, all.bytes.data(), kAcross));
}

}  // namespace

namespace {

// A cycle counter under which converting once and copying always wins:
// reads come in pairs around each timed span, and the even spans (convert
// twice, the reference) take twice as long as the odd ones.
class CopyWinsCounter {
 public:
  CopyWinsCounter() {
    kyr::convert::SetCycleCounter(&counter_);
    kyr::convert::Init(-1);
  }
  ~CopyWinsCounter() { kyr::convert::SetCycleCounter(nullptr); }

 private:
  static uint64_t Read(void *self) {
    auto *c = static_cast<CopyWinsCounter *>(self);
    const uint64_t index = c->reads_++;
    if (index & 1) c->now_ += ((index / 2) & 1) ? 50 : 100;
    return c->now_;
  }
  kyr::convert::CycleCounter counter_{&Read, this, true};
  uint64_t reads_ = 0, now_ = 1000;
};

// The height-doubling choice of modes 1 and 4 runs inside the block path:
// its timed spans settle the vote, and every variant gives the pixels of
// the whole-rectangle path.
TEST(Blocks, HeightDoublingChoiceSettlesInsideTheBlockPath) {
  const Map all(kAcross, kBlockRows, 1);
  for (int mode : {1, 4}) {
    CopyWinsCounter counter;  // fresh votes
    // 128 timed spans: enough for the vote to settle within one conversion.
    const Case c{3, mode, false, false, 0, 0, kPlaneWidth, kPlaneHeight, 0, 0, mode == 4, 0, false};
    const convmodel::Target blocks = blockmodel::Convert(TestFrame(), c, &all);
    const kyr::convert::VoteState vote =
        kyr::convert::LoadVotes(kyr::convert::kFmt32Bgr).rows[kyr::convert::VoteIndex(mode == 4, false, false)];
    EXPECT_TRUE(vote.settled && vote.variant) << "mode " << mode;
    EXPECT_TRUE(blockmodel::SameBytes(blockmodel::Convert(TestFrame(), c, nullptr), blocks, convmodel::Describe(c)));
  }
}

}  // namespace
