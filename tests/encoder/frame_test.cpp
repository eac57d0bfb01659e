// Whole frames through the frame compressor: synthetic scenes at several
// budgets, every plane decoded back.
#include "codec/cpu.h"
#include "frame_harness.h"

#include <gtest/gtest.h>

namespace {

// Runs short sequences through a FrameCoder and checks the compressor's results: streams that
// decode to its own reconstruction, equal bytes from each kernel set, sizes near the budget, error
// that falls as the budget grows, and progress reports that can stop it. Each coder starts with a
// key frame, and later frames build on its reconstructions. Case is one row of the first test: a
// scene, the bytes allowed per frame, and whether the picture is grey or has alpha.
struct Case {
  enctest::Scene scene;
  uint32_t budget;
  bool grey, alpha;
};

TEST(CompressFrame, ScenesDecodeToTheReconstructionAtEveryBudget) {
  const Case cases[] = {
      {enctest::kPan, 3000, false, false},    {enctest::kPan, 400, false, false},
      {enctest::kSprites, 2000, false, true}, {enctest::kNoise, 20000, false, false},
      {enctest::kNoise, 600, true, false},    {enctest::kCut, 2500, false, false},
      {enctest::kFade, 1500, false, true},    {enctest::kSprites, 100000, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "scene " << c.scene << " budget " << c.budget);
    // Neither side is a multiple of 8, so the rounding up of the planes is exercised too.
    enctest::FrameCoder coder(100, 70, c.grey, c.alpha);
    double last_psnr = 0;
    for (int t = 0; t < 5; ++t) {
      coder.Fill(c.scene, t);
      uint32_t sizes[4], errors[4];
      const auto bits = coder.Code(t == 0, c.budget, sizes, errors);
      coder.ExpectDecodes(bits);
      const double psnr = enctest::Psnr(coder.planes[0], coder.recon[0][coder.state.current]);
      uint64_t error = 0;
      // The reported error is a plain sum of absolute differences over the whole rounded-up plane,
      // not a squared error.
      for (size_t i = 0; i < coder.planes[0].size(); ++i)
        error += std::abs(coder.planes[0][i] - coder.recon[0][coder.state.current][i]);
      EXPECT_EQ(errors[0], error);
      last_psnr = psnr;
    }
    // Of the cases above, only the sprites at 100000 get here; noise is exempt even at 20000.
    if (c.budget >= 20000 && c.scene != enctest::kNoise) {
      EXPECT_GT(last_psnr, 40.0);
    }
  }
}

// Each kernel set the processor has, capped in turn, gives the same bytes
// and reconstructions over a key frame and inter frames of every kind.
TEST(CompressFrame, SameBytesWithEveryKernelSet) {
  std::vector<std::vector<uint8_t>> first;
  for (int set = 0; set <= static_cast<int>(kyr::ProcessorKernelSet()); ++set) {
    SCOPED_TRACE(kyr::KernelSetName(static_cast<kyr::KernelSet>(set)));
    kyr::ForceKernelSet(set);
    enctest::FrameCoder coder(136, 88, false, true);
    std::vector<std::vector<uint8_t>> coded;
    // The index is also the time, so kCut at 3 already shows its second picture and kFade at 4 is
    // down to a third of its brightness.
    const enctest::Scene scenes[] = {enctest::kPan, enctest::kPan, enctest::kSprites,
                                     enctest::kCut, enctest::kFade, enctest::kNoise};
    for (int t = 0; t < 6; ++t) {
      coder.Fill(scenes[t], t);
      uint32_t sizes[4], errors[4];
      for (auto &bits : coder.Code(t == 0, 3000, sizes, errors)) coded.push_back(bits);
      // The luma reconstruction is compared as well, so a kernel set that writes the same bytes
      // but rebuilds other pixels still fails.
      coded.push_back(coder.recon[0][coder.state.current]);
    }
    if (first.empty())
      first = coded;
    else
      EXPECT_TRUE(coded == first);
  }
  // The forced set outlasts the coder, so it is lifted here for the tests that follow.
  kyr::ForceKernelSet(-1);
}

TEST(CompressFrame, FramesStayNearTheirBudget) {
  for (uint32_t budget : {800u, 3000u, 12000u}) {
    enctest::FrameCoder coder(160, 96, false, true);
    for (int t = 0; t < 6; ++t) {
      coder.Fill(enctest::kSprites, t);
      uint32_t sizes[4], errors[4];
      coder.Code(t == 0, budget, sizes, errors);
      const uint32_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3];
      // The rates are estimates: a frame may pass its budget a little.
      if (t > 0) {
        // The fixed 64 bytes matter most for small budgets: 800 allows less than 800 + 266 + 64 =
        // 1130. The key frame is not held to this.
        EXPECT_LT(total, budget + budget / 3 + 64) << budget << " frame " << t;
      }
    }
  }
}

TEST(CompressFrame, MoreBudgetGivesLessError) {
  uint64_t previous = ~0ull;
  for (uint32_t budget : {200u, 1000u, 5000u, 30000u}) {
    // A fresh coder and the same key frame each time leave the budget as the only difference.
    enctest::FrameCoder coder(96, 64, false, false);
    coder.Fill(enctest::kSprites, 0);
    uint32_t sizes[4], errors[4];
    coder.Code(true, budget, sizes, errors);
    const uint64_t e = uint64_t{errors[0]} + errors[1] + errors[2];
    EXPECT_LT(e, previous) << budget;
    previous = e;
  }
}

TEST(CompressFrame, ProgressTextsAndCancel) {
  enctest::FrameCoder coder(32, 32, false, true);
  coder.Fill(enctest::kPan, 0);
  struct Log {
    std::vector<std::string> texts;
    int answer = 0;
  } log;
  // The callback captures nothing and finds its log through the user pointer, so log must live as
  // long as frames are coded.
  coder.state.report = [](void *user, const char *text) {
    auto *l = static_cast<Log *>(user);
    l->texts.push_back(text);
    return l->answer;
  };
  coder.state.report_user = &log;
  uint32_t sizes[4], errors[4];
  coder.Code(true, 1000, sizes, errors);
  // The comparison is exact, so a text added, dropped or moved fails the test. Cr has a high-plane
  // report here and Cb has none.
  const std::vector<std::string> expected = {
      "Compressing Y plane", "Compressing Cr plane", "Compressing Cb plane",
      "Compressing alpha plane", "Compressing Y high-plane", "Compressing Cr high-plane",
      "Compressing alpha high-plane", "Allocating bandwidth", "Merging multi-resolution planes",
      "Encoding Y plane", "Encoding Cr plane", "Encoding Cb plane", "Encoding alpha plane"};
  EXPECT_EQ(log.texts, expected);
  // A nonzero answer asks to stop after the frame; 2 gives the frame up.
  log.answer = 1;
  // Code itself expects a result of 1, so this also shows that the frame is still finished; the
  // request is only noted in cancel.
  coder.Code(false, 1000, sizes, errors);
  EXPECT_EQ(coder.state.cancel.load(), 1);
  // Set by hand before the frame starts. The compressor is called directly because Code would
  // expect success.
  coder.state.cancel = 2;
  EXPECT_EQ(VexoEncCompressFrame(coder.state, 1000, sizes, errors), 0);
}

}  // namespace
