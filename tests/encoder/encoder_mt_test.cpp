// The analysis passes, the plane writers and the encoder's counting and
// conversion passes give the same bytes on any number of threads; the
// worker pool across many close passes.
#include "encoder/alloc/alloc.h"
#include "encoder/make/make_internal.h"
#include "encoder/rate/rate_plan.h"
#include "encoder/search/search.h"
#include "encoder/search/workers.h"
#include "encoder_harness.h"
#include "frame_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(EncoderThreads, SameBytesForEveryWorkerCount) {
  // Odd block-row counts leave a band of one row; grey leaves out chroma.
  struct Case {
    uint32_t width, height;
    bool grey, alpha;
  };
  for (const Case c : {Case{96, 72, false, true}, Case{136, 200, false, false}, Case{40, 88, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::vector<std::vector<std::vector<uint8_t>>> first;
    for (int threads : {1, 3, 16, 32}) {
      SCOPED_TRACE(threads);
      enctest::FrameCoder coder(c.width, c.height, c.grey, c.alpha, threads);
      std::vector<std::vector<std::vector<uint8_t>>> frames;
      for (int t = 0; t < 3; ++t) {
        coder.Fill(t == 2 ? enctest::kNoise : enctest::kSprites, t);
        uint32_t sizes[4], errors[4];
        frames.push_back(coder.Code(t == 0, 2500, sizes, errors));
        coder.ExpectDecodes(frames.back());
        frames.back().push_back(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(errors),
                                                     reinterpret_cast<uint8_t *>(errors + 4)));
      }
      if (first.empty())
        first = frames;
      else
        EXPECT_TRUE(frames == first);
    }
  }
}

// Passes back to back while the thread count falls and rises: each pass
// runs on exactly Count() distinct threads, and what the bodies write without atomics
// is there when the pass returns.
TEST(EncoderThreads, ClosePassesRunOnCountThreadsAndPublishTheirWrites) {
  kyr::VexoEncWorkers workers;
  std::vector<uint32_t> values(500);
  for (int pass = 0; pass < 300; ++pass) {
    const int count = pass % 3 == 0 ? 8 : pass % 3 == 1 ? 3 : 1;
    workers.SetCount(count);
    std::mutex mutex;
    std::vector<std::thread::id> joined;
    workers.Run([&] {
      std::lock_guard<std::mutex> lock(mutex);
      joined.push_back(std::this_thread::get_id());
    });
    std::sort(joined.begin(), joined.end());
    ASSERT_EQ(std::unique(joined.begin(), joined.end()) - joined.begin(), count) << pass;
    ASSERT_EQ(joined.size(), static_cast<size_t>(count)) << pass;
    workers.ForEach(static_cast<uint32_t>(values.size()),
                    [&](uint32_t i) { values[i] = i * 7 + static_cast<uint32_t>(pass); });
    for (uint32_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(values[i], i * 7 + static_cast<uint32_t>(pass)) << pass;
    if (pass % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let them sleep
  }
  EXPECT_EQ(workers.Started(), 7);
}

// The one-pass analysis of a frame leaves the records the per-plane passes
// leave, and its hook runs once, when every 8x8 block is already done.
TEST(EncoderThreads, FrameAnalysisMatchesThePlanePasses) {
  std::mt19937 rng(11);
  kyr::EncKernels k;
  kyr::EncKernelsInit(k, 0);
  kyr::VexoMakeRateModel m[2];
  for (int p = 0; p < 2; ++p) {
    kyr::VexoMakeRateModelDefaults(m[p], p ? kyr::kPlaneCr : kyr::kPlaneY);
    VexoMakeUpdateRateModel(m[p]);
  }
  // A plane with half resolution and one without, of other sizes.
  const uint32_t w[2] = {48, 24}, h[2] = {40, 32};
  std::vector<uint8_t> src[2], ref[2];
  for (int p = 0; p < 2; ++p) {
    ref[p] = enctest::NoisePlane(w[p], h[p], rng, 6);
    src[p] = ref[p];
    for (size_t i = 0; i + 1 < src[p].size(); i += 3) src[p][i] = ref[p][i + 1];
  }
  auto same = [](const std::vector<kyr::VexoEncBlockRecord> &a,
                 const std::vector<kyr::VexoEncBlockRecord> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
  };
  for (const bool key : {true, false}) {
    SCOPED_TRACE(key);
    kyr::VexoEncWorkers one(1);
    std::vector<kyr::VexoEncBlockRecord> want8[2], want16, got8[2], got16;
    VexoEncPlaneAnalysis planes[2];
    for (int p = 0; p < 2; ++p) {
      const kyr::PlaneView view{src[p].data(), key ? nullptr : ref[p].data(), w[p], h[p]};
      want8[p].assign((w[p] / 8) * (h[p] / 8), kyr::VexoEncBlockRecord{});
      got8[p] = want8[p];
      VexoEncAnalysePlane(view, want8[p].data(), key, m[p], k, one);
      planes[p] = {view, got8[p].data(), nullptr, &m[p]};
    }
    want16.assign((w[0] / 16) * (h[0] / 16), kyr::VexoEncBlockRecord{});
    got16 = want16;
    VexoEncAnalyseHalfResPlane(planes[0].view, want16.data(), key, m[0], k, one);
    planes[0].r16 = got16.data();
    for (int threads : {1, 4}) {
      for (auto *records : {&got8[0], &got8[1], &got16})
        std::fill(records->begin(), records->end(), kyr::VexoEncBlockRecord{});
      kyr::VexoEncWorkers workers(threads);
      std::atomic<int> calls{0};
      bool blocks_done = false;
      VexoEncAnalyseFrame(planes, 2, key, k, workers, [&] {
        ++calls;
        blocks_done = same(got8[0], want8[0]) && same(got8[1], want8[1]);
      });
      EXPECT_EQ(calls.load(), 1) << threads;
      EXPECT_TRUE(blocks_done) << threads;
      EXPECT_TRUE(same(got16, want16)) << threads;
    }
  }
}

struct Picture {
  uint32_t width, height;
};

TEST(EncoderThreads, ConversionInBandsMatchesOneThread) {
  std::mt19937 rng(5);
  kyr::VexoEncWorkers workers(5);
  for (const Picture p : {Picture{1, 1}, Picture{33, 17}, Picture{640, 35}, Picture{31, 64}, Picture{9, 48}}) {
    SCOPED_TRACE(testing::Message() << p.width << "x" << p.height);
    const kyr::PlaneGeometry g = kyr::MakePlaneGeometry(p.width, p.height);
    std::vector<uint8_t> px(size_t(p.width) * p.height * 4);
    for (uint8_t &b : px) b = uint8_t(rng());
    const size_t luma = size_t(g.luma_width) * g.luma_height, chroma = size_t(g.chroma_width) * g.chroma_height;
    std::vector<uint8_t> planes[2][4];
    for (int run = 0; run < 2; ++run) {
      auto &q = planes[run];
      q[0].assign(luma, 0);
      q[1].assign(chroma, 0);
      q[2].assign(chroma, 0);
      q[3].assign(luma, 0);
      kyr::VexoMakeConvertFrame(g, px.data(), p.width * 4, q[0].data(), q[1].data(), q[2].data(), q[3].data(),
                                run ? &workers : nullptr);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[0][k], planes[1][k]) << "plane " << k;
  }
}

TEST(EncoderThreads, ChunkedCountsMatchOnePass) {
  // Planes that end inside a chunk, one of a single byte, one absent.
  std::mt19937 rng(9);
  const uint32_t bytes[4] = {200 * 168, 1, 0, 16384 + 7};
  std::vector<uint8_t> planes[4], reference[4];
  const uint8_t *plane_ptr[4] = {}, *reference_ptr[4] = {};
  for (int k = 0; k < 4; ++k) {
    planes[k].resize(bytes[k]);
    reference[k].resize(bytes[k]);
    for (uint32_t i = 0; i < bytes[k]; ++i) {
      planes[k][i] = uint8_t(i % 7 ? rng() % 4 + 100 : rng());  // runs of equal values and jumps
      reference[k][i] = uint8_t(planes[k][i] + rng() % 7 - 3);
    }
    plane_ptr[k] = planes[k].data();
    reference_ptr[k] = reference[k].data();
  }
  kyr::VexoEncWorkers workers(4);
  for (const bool key : {true, false}) {
    uint64_t expected = 0;
    for (int k = 0; k < 4; ++k) {
      if (!bytes[k]) continue;
      expected += key ? kyr::VexoMakeKeyComplexity(bytes[k], plane_ptr[k])
                      : kyr::VexoMakeDeltaComplexity(plane_ptr[k], bytes[k], reference_ptr[k], 2);
    }
    if (key) expected = expected * 3 / 2;
    EXPECT_EQ(kyr::VexoMakeFrameComplexity(bytes, plane_ptr, reference_ptr, key, workers), expected);
  }
  uint32_t changes[4][257];
  kyr::PlaneHistograms(bytes, workers, [&](int k, size_t from, size_t to, uint32_t *h) {
    kyr::ChangeCounts(plane_ptr[k], reference_ptr[k], from, to, h);
  }, changes);
  for (int k : {0, 1, 3}) {
    uint32_t whole[257] = {};
    kyr::ChangeCounts(plane_ptr[k], reference_ptr[k], 0, bytes[k], whole);
    EXPECT_TRUE(std::equal(whole, whole + 257, changes[k])) << "plane " << k;
  }
  EXPECT_GT(changes[0][256], 1000u);
}

// Random hull records: a cheapest point and a few dearer, better ones.
std::vector<kyr::VexoEncBlockRecord> HullRecords(size_t n, int most, std::mt19937 &rng) {
  std::vector<kyr::VexoEncBlockRecord> records(n);
  for (kyr::VexoEncBlockRecord &r : records) {
    std::memset(&r, 0, sizeof r);
    const int count = 1 + static_cast<int>(rng() % static_cast<uint32_t>(most));
    for (int i = 0; i < count; ++i) {
      r.types[i] = static_cast<uint8_t>(1 + rng() % 9);
      r.params[i] = static_cast<uint16_t>(rng());
      r.rates[i] = 256 + rng() % 60000;
      r.distortions[i] = rng() % 4000;
    }
    r.count = static_cast<int8_t>(VexoEncRecordHull(r.types, count, r.params, r.rates, r.distortions));
  }
  return records;
}

// The merge's offers spread over the workers leave the records one thread
// leaves, also when they choose the 8x8 blocks first or leave the squares'
// choices to rows asked for later: planes with odd block counts, several
// runs of squares, grey and alpha.
TEST(EncoderThreads, MergeOnWorkersMatchesOneThread) {
  struct Case {
    uint32_t luma_width, luma_height, chroma_width, chroma_height, flags;
  };
  std::mt19937 rng(21);
  for (const Case c : {Case{200, 136, 104, 72, 0}, Case{72, 56, 40, 32, 0x100000},
                       Case{136, 264, 72, 136, 0x20000}}) {
    SCOPED_TRACE(testing::Message() << c.luma_width << "x" << c.luma_height);
    const bool grey = c.flags & 0x20000, alpha = c.flags & 0x100000;
    const size_t y8 = size_t{c.luma_width / 8} * (c.luma_height / 8);
    const size_t c8 = size_t{c.chroma_width / 8} * (c.chroma_height / 8);
    const uint32_t y16 = (c.luma_width / 16) * (c.luma_height / 16);
    const uint32_t c16 = (c.chroma_width / 16) * (c.chroma_height / 16);
    auto r8 = HullRecords(y8 * (alpha ? 2 : 1) + (grey ? 0 : 2 * c8), 12, rng);
    auto r16 = HullRecords(y16 * (alpha ? 2 : 1) + (grey ? 0 : 2 * c16), 20, rng);
    for (size_t i = 0; i < r16.size(); i += 2)  // squares worse than their blocks
      for (int k = 0; k < r16[i].count; ++k) r16[i].distortions[k] += 16000;
    const uint32_t budget = static_cast<uint32_t>(r8.size() * 6);
    const auto unchosen8 = r8;
    VexoEncAllocateBandwidth(budget, r8.data(), static_cast<uint32_t>(r8.size()));
    auto want8 = r8, want16 = r16;
    VexoEncMergeHalfRes(c.luma_width, c.luma_height, want8.data(), want16.data(), c.chroma_width,
                        c.chroma_height, y16, c16, c.flags, budget);
    for (int threads : {2, 7}) {
      kyr::VexoEncWorkers workers(threads);
      auto got8 = r8, got16 = r16;
      VexoEncMergeHalfRes(c.luma_width, c.luma_height, got8.data(), got16.data(), c.chroma_width,
                          c.chroma_height, y16, c16, c.flags, budget, &workers);
      EXPECT_EQ(std::memcmp(got8.data(), want8.data(), r8.size() * sizeof r8[0]), 0) << threads;
      EXPECT_EQ(std::memcmp(got16.data(), want16.data(), r16.size() * sizeof r16[0]), 0) << threads;
      // The 8x8 choices made in the merge's first pass, as the frame does.
      auto fused8 = unchosen8, fused16 = r16;
      std::vector<kyr::VexoEncStepLine> lines(fused8.size());
      kyr::VexoEncAllocation first(fused8.data(), lines.data(), static_cast<uint32_t>(fused8.size()));
      for (uint32_t i = 0; i < fused8.size(); ++i) first.Prepare(i);
      first.Walk(budget);
      VexoEncMergeHalfRes(c.luma_width, c.luma_height, fused8.data(), fused16.data(), c.chroma_width,
                          c.chroma_height, y16, c16, c.flags, budget, &workers, &first);
      EXPECT_EQ(std::memcmp(fused8.data(), want8.data(), r8.size() * sizeof r8[0]), 0) << threads;
      EXPECT_EQ(std::memcmp(fused16.data(), want16.data(), r16.size() * sizeof r16[0]), 0) << threads;
      // The squares chosen a row at a time on the workers, last rows first
      // and with rows past the squares, as the writer's bands ask for them.
      auto rows8 = r8, rows16 = r16;
      const uint32_t square_rows = std::max(c.luma_height, c.chroma_height) / 16 + 1;
      const std::function<void(const std::function<void(int, uint32_t)> &)> then =
          [&](const std::function<void(int, uint32_t)> &apply) {
            workers.ForEach(4 * square_rows, [&](uint32_t t) {
              apply(static_cast<int>(t % 4), square_rows - 1 - t / 4);
            });
          };
      VexoEncMergeHalfRes(c.luma_width, c.luma_height, rows8.data(), rows16.data(), c.chroma_width,
                          c.chroma_height, y16, c16, c.flags, budget, &workers, nullptr, &then);
      EXPECT_EQ(std::memcmp(rows8.data(), want8.data(), r8.size() * sizeof r8[0]), 0) << threads;
      EXPECT_EQ(std::memcmp(rows16.data(), want16.data(), r16.size() * sizeof r16[0]), 0) << threads;
    }
    // Some squares took half resolution and some kept their four blocks.
    int half = 0, four = 0;
    for (size_t i = 0; i < y16; ++i) {
      half += want16[i].chosen_type != kyr::kTypeFourBlocks && want16[i].chosen_type != kyr::kTypeSkip;
      four += want16[i].chosen_type == kyr::kTypeFourBlocks;
    }
    EXPECT_GT(half, 0);
    EXPECT_GT(four, 0);
  }
}

}  // namespace
