// Processing of a source frame: the pixel fetch for its depth, resampling
// with smoothing, de-interlacing, gamma, black clamp, contrast, brightness,
// de-noise and the halftone pre-pass, each step only when it applies and
// each into the work buffer that does not hold its input.
#include "media/graphics/gfile_internal.h"
#include "media/processing/processing.h"
#include "media/resampler/resampler.h"

namespace kyr::media {

namespace {

// Depth is a template argument because PixelFetch has no parameter for it: each instance fixes one
// depth and can be handed to a resampler or row loop as a plain function pointer.
template <uint32_t Depth>
void FetchAt(const void *palette, const uint8_t *row, uint32_t first, uint32_t count, uint32_t *out) {
  FrameView frame;
  frame.depth = Depth;
  frame.palette = static_cast<const uint8_t *>(palette);
  FetchPixels(frame, row, first, count, out);
}

}  // namespace

// Depths not named here fall to the 8-bit fetch, which takes one palette index per byte. The
// readers expand 1, 2 and 4-bit frames to bytes for that reason.
PixelFetch FetchFor(uint32_t depth) {
  switch (depth) {
    case 16:
      return FetchAt<16>;
    case 24:
      return FetchAt<24>;
    case 32:
      return FetchAt<32>;
    default:
      return FetchAt<8>;
  }
}

namespace {

// The resampler of slot i for these sizes, made anew when they changed.
Resampler *ResamplerFor(GFile *g, int i, uint32_t dw, uint32_t dh, uint32_t sw, uint32_t sh) {
  auto *r = static_cast<Resampler *>(g->resamplers[i]);
  if (r && ResamplerDstWidth(r) == dw && ResamplerDstHeight(r) == dh && ResamplerSrcWidth(r) == sw &&
      ResamplerSrcHeight(r) == sh)
    return r;
  ResamplerFree(r);
  // The slot is overwritten in the same statement, so it never keeps the freed resampler. After a
  // failed creation it holds what Resample turns into a failure.
  g->resamplers[i] = r = ResamplerCreate(g->filter, dw, dh, sw, sh);
  return r;
}

void DropResampler(GFile *g, int i) {
  ResamplerFree(static_cast<Resampler *>(g->resamplers[i]));
  // Without the null, ResamplerFor would compare sizes through a freed pointer the next time the
  // slot is needed.
  g->resamplers[i] = nullptr;
}

// Allocated on first use and sized for the scaled frame, so a step's output must fit that size. A
// 640x480 frame gives 640 * 480 * 4 + 4 = 1228804 bytes. Null means too large or out of memory.
uint8_t *WorkBuffer(GFile *g, int i) {
  if (!g->work_buffers[i]) {
    const uint64_t bytes = uint64_t{g->scaled_width} * g->scaled_height * 4 + 4;
    if (bytes <= 0xFFFFFFF0u) g->work_buffers[i] = static_cast<uint8_t *>(kyrmalloc(uint32_t(bytes)));
  }
  return g->work_buffers[i];
}

// The frame as the steps so far left it.
class Steps {
 public:
  explicit Steps(GFile *g) : g_(g), p_(Private(g)) {
    frame_.rows = g->source_base;
    frame_.pitch = p_.source_pitch;
    frame_.depth = g->current_depth;
    frame_.palette = p_.source_palette;
    frame_.width = g->source_width;
    frame_.height = g->source_height;
  }

  const FrameView &frame() const { return frame_; }

  bool Resample(int slot, uint32_t width, uint32_t height) {
    Resampler *r = ResamplerFor(g_, slot, width, height, frame_.width, frame_.height);
    // The target is chosen before Became32 moves frame_ to it; in the other order the output would
    // land on its own input.
    uint8_t *out = Target();
    if (!r || !out) return false;
    ResamplerRun(r, out, int64_t{width} * 4, frame_.rows, frame_.pitch, FetchFor(frame_.depth), p_.source_palette);
    Became32(out, width, height);
    return true;
  }

  // A step from the frame to a 32-bit frame of its size.
  template <typename Step>
  bool Run(Step step) {
    uint8_t *out = Target();
    if (!out) return false;
    step(frame_, Frame32{reinterpret_cast<uint32_t *>(out), frame_.width, frame_.height});
    Became32(out, frame_.width, frame_.height);
    return true;
  }

  // The window, halftoned into a 24-bit frame of its own size.
  bool Halftone() {
    const WindowPlacement &w = p_.window;
    // An empty window counts as success and leaves the frame uncropped, so Finish still computes
    // its origin.
    if (w.copied_width == 0 || w.copied_height == 0) return true;
    uint8_t *out = Target();
    if (!out) return false;
    FrameView window = frame_;
    window.rows = Origin();
    window.width = w.copied_width, window.height = w.copied_height;
    kyr::Halftone(window, out);
    // From here frame_ covers the window alone, with unpadded rows: 100 pixels take 300 bytes.
    // cropped_ stops Finish from adding the crop offset a second time.
    frame_.rows = out;
    frame_.pitch = int64_t{w.copied_width} * 3;
    frame_.depth = 24;
    frame_.width = w.copied_width, frame_.height = w.copied_height;
    cropped_ = true;
    return true;
  }

  // The frame state of the record, the rows pointer at the crop origin.
  void Finish() {
    // The record changes only here, so a chain that fails halfway leaves its base, pitch and depth
    // as the reader set them.
    g_->source_base = const_cast<uint8_t *>(frame_.rows);
    p_.source_pitch = frame_.pitch;
    g_->current_depth = frame_.depth;
    p_.rows = cropped_ ? frame_.rows : Origin();
  }

 private:
  const uint8_t *Origin() const {
    // Signed 64-bit arithmetic, since bottom-up frames have a negative pitch. A crop at x 10, y 2
    // with pitch 2560 and four bytes a pixel lies 2 * 2560 + 10 * 4 = 5160 bytes in.
    return frame_.rows + int64_t(p_.window.clipped_y) * frame_.pitch +
           int64_t(p_.window.clipped_x) * PixelBytes(frame_.depth);
  }
  // The two buffers alternate: the reader's frame goes to buffer 0, that result to buffer 1, the
  // next back to 0.
  uint8_t *Target() { return WorkBuffer(g_, frame_.rows == g_->work_buffers[0] ? 1 : 0); }
  void Became32(uint8_t *buffer, uint32_t width, uint32_t height) {
    frame_.rows = buffer;
    frame_.pitch = int64_t{width} * 4;
    frame_.depth = 32;
    frame_.width = width, frame_.height = height;
  }

  GFile *g_;
  GFilePrivate &p_;
  FrameView frame_;
  bool cropped_ = false;
};

bool RunSteps(GFile *g, const ProcessValues &values, Steps &steps) {
  GFilePrivate &p = Private(g);
  const ResamplePlan plan = PlanResampling(g->source_width, g->source_height, g->scaled_width, g->scaled_height,
                                           values.smoothing, p.deinterlace);
  if (plan.first) {
    if (!steps.Resample(0, plan.width, plan.height)) return false;
  } else {
    DropResampler(g, 0);
  }
  if (plan.second) {
    if (!steps.Resample(1, g->scaled_width, g->scaled_height)) return false;
  } else {
    DropResampler(g, 1);
  }
  // The test takes the height after resampling, which may differ from the source height.
  if (DeinterlaceApplies(p.deinterlace, steps.frame().height) &&
      !steps.Run([&](const FrameView &in, const Frame32 &out) { Deinterlace(in, p.deinterlace, out); }))
    return false;
  if (GammaApplies(values.gamma)) {
    const uint8_t *table = p.gamma.For(values.gamma);
    if (!steps.Run([&](const FrameView &in, const Frame32 &out) { ApplyChannelTable(in, table, out); }))
      return false;
  }
  if (values.black_clamp &&
      !steps.Run([&](const FrameView &in, const Frame32 &out) { BlackClamp(in, values.black_clamp, out); }))
    return false;
  // Contrast and brightness share this table. That works because Run finishes its step before
  // returning, so the first use is over when the table is refilled.
  uint8_t table[256];
  if (values.contrast) {
    MakeContrastTable(values.contrast, table);
    if (!steps.Run([&](const FrameView &in, const Frame32 &out) { ApplyChannelTable(in, table, out); }))
      return false;
  }
  if (values.brightness != 100) {
    MakeBrightnessTable(values.brightness, table);
    if (!steps.Run([&](const FrameView &in, const Frame32 &out) { ApplyChannelTable(in, table, out); }))
      return false;
  }
  if (values.denoise && !steps.Run([](const FrameView &in, const Frame32 &out) { Denoise(in, out); })) return false;
  // Last, because it reduces the frame to the window, and the depth it tests is the one the
  // earlier steps left.
  if (HalftoneApplies(uint8_t(p.halftone), g->true_colour != 0, steps.frame().depth, g->frames) &&
      !steps.Halftone())
    return false;
  return true;
}

}  // namespace

bool ProcessFrame(GFile *g, const ProcessValues &values) {
  Steps steps(g);
  if (!RunSteps(g, values, steps)) {
    Private(g).rows = nullptr;  // no frame of the scaled size to convert
    Report(g, "Out of memory", GFILE_ERROR);
    return false;
  }
  steps.Finish();
  return true;
}

}  // namespace kyr::media
