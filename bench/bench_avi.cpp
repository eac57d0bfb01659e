// AVIStreamGetFrame on 640x480 movies (uncompressed 24-bit, RLE8, YUY2,
// Motion JPEG 4:2:2 at quality 90), beside a pread of each frame's bytes
// and libjpeg-turbo decoding the same JPEG frames into a buffer, in one run.
#include "platform/avi/avi.h"
#include "support/avi_builder.h"

#include "jpeg_alone.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kyr::avi;
using Bytes = std::vector<uint8_t>;
// Times fetching decoded frames from four small movies against two yardsticks: reading as many
// bytes from the file, and decoding the JPEG frames without the AVI layer. The movies are written
// to temporary files on first use and shared by the benchmarks. The uncompressed, RLE and JPEG
// ones go through the AVI writer, the YUY2 one through the test builder. FrameBytes reads the
// frame data ahead of the timed loops, giving the pread loop its sizes and the JPEG loop its
// input.
constexpr int32_t kWidth = 640, kHeight = 480, kFrames = 8;

std::string TempPath(const std::string &name) {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and the process number keeps two runs at once from
  // overwriting each other's movies.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/kyrbench-" + std::to_string(getpid()) + "-" + name;
}

// Bottom-up 24-bit rows: gradients with a little noise, as filmed pictures are.
Bytes Picture24(uint32_t seed) {
  Bytes rows;
  uint32_t noise = seed * 2654435761u;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // A row is 640 * 3 = 1920 bytes, already a multiple of four, so the bitmap needs no row
      // padding. The last byte wraps past 255 in the later frames.
      rows.insert(rows.end(), {uint8_t((x ^ y) & 0x7F), uint8_t(y / 2 + (noise >> 30)),
                               uint8_t(x / 3 + seed * 20 + (noise >> 29))});
    }
  return rows;
}

// 8-bit rows of flat areas, as run-length coding is meant for.
Bytes Picture8(uint32_t seed) {
  Bytes rows(size_t(kWidth) * kHeight);
  // Cells 24 pixels wide and 16 high hold one palette index, so a row is made of runs of up to 24;
  // the next frame moves each cell on by one index.
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) rows[size_t(y) * kWidth + size_t(x)] = uint8_t((x / 24 + y / 16 + seed) % 11);
  return rows;
}

// A movie through our writer, in the coding asked.
void WriteMovie(const std::string &path, uint32_t coding, uint32_t bits) {
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, video = nullptr;
  AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1, info.dwRate = 25;
  info.rcFrame = {0, 0, kWidth, kHeight};
  AVIFileCreateStreamA(file, &raw, &info);
  AVICOMPRESSOPTIONS options{};
  options.fccHandler = coding;
  options.dwQuality = 9000;
  // Without a compressed stream the frames go to the raw one, and video then names the same
  // stream, which is why the release below compares the two.
  if (AVIMakeCompressedStream(&video, raw, &options, nullptr) != AVIERR_OK) video = raw;
  Bytes format = kyrtest::BitmapFormat(kWidth, kHeight, uint16_t(bits), BI_RGB);
  // An 8-bit format carries its 256 colours of four bytes straight after the header, blue first.
  if (bits == 8)
    for (uint32_t i = 0; i < 256; ++i) format.insert(format.end(), {uint8_t(i), uint8_t(i * 5), uint8_t(i * 9), 0});
  for (uint32_t f = 0; f < kFrames; ++f) {
    const Bytes rows = bits == 8 ? Picture8(f) : Picture24(f);
    AVIStreamSetFormat(video, int32_t(f), format.data(), int32_t(format.size()));
    AVIStreamWrite(video, int32_t(f), 1, rows.data(), int32_t(rows.size()), AVIIF_KEYFRAME, nullptr, nullptr);
  }
  if (video != raw) AVIStreamRelease(video);
  AVIStreamRelease(raw);
  AVIFileRelease(file);
}

void WriteYuy2(const std::string &path) {
  kyrtest::AviStreamPlan s;
  s.format = kyrtest::BitmapFormat(kWidth, kHeight, 16, kyrtest::FourCc("YUY2"));
  s.kind = "dc";
  for (uint32_t f = 0; f < kFrames; ++f) {
    Bytes b(size_t(kWidth) * kHeight * 2);
    // Odd bytes are chroma, 96 to 159; even ones are luma, a ramp from 16 to 235 that moves by one
    // pixel per frame. At f = 0, bytes 438 and 440 give 235 and 16.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i % 2 ? 128 + (i >> 9) % 64 - 32 : 16 + (i / 2 + f) % 220);
    s.chunks.push_back(b);
  }
  kyrtest::AviFilePlan plan;
  plan.streams = {s};
  kyrtest::WriteBytes(path, kyrtest::BuildAvi(plan));
}

struct Movies {
  std::string full = TempPath("full.avi"), rle = TempPath("rle.avi"), yuy2 = TempPath("yuy2.avi"),
              jpeg = TempPath("jpeg.avi");
  Movies() {
    WriteMovie(full, kCodingFullFrames, 24);
    WriteMovie(rle, kCodingRunLength, 8);
    WriteMovie(jpeg, kCodingMotionJpeg, 24);
    WriteYuy2(yuy2);
  }
  ~Movies() {
    for (const std::string *p : {&full, &rle, &yuy2, &jpeg}) std::remove(p->c_str());
  }
};

const Movies &TheMovies() {
  static const Movies m;
  return m;
}

const std::string &PathOf(int64_t which) {
  const Movies &m = TheMovies();
  // The order has to match kNames, which labels the results by the same number.
  return which == 0 ? m.full : which == 1 ? m.rle : which == 2 ? m.yuy2 : m.jpeg;
}
const char *kNames[] = {"uncompressed24", "rle8", "yuy2", "mjpeg422q90"};

void BM_AVIStreamGetFrame(benchmark::State &state) {
  state.SetLabel(kNames[state.range(0)]);
  PAVISTREAM s = nullptr;
  if (AVIStreamOpenFromFileA(&s, PathOf(state.range(0)).c_str(), streamtypeVIDEO, 0, OF_READ, nullptr)) {
    state.SkipWithError("open failed");
    return;
  }
  PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
  int32_t f = 0;
  for (auto _ : state) {
    void *bitmap = AVIStreamGetFrame(frames, f);
    if (!bitmap) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(bitmap);
    // Goes through the eight frames in order and then jumps back to the first.
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
  AVIStreamGetFrameClose(frames);
  AVIStreamRelease(s);
}

// The frames' bytes in the file, as AVIStreamRead tells their sizes.
struct FrameBytes {
  std::vector<Bytes> frames;
  explicit FrameBytes(const std::string &path) {
    PAVISTREAM s = nullptr;
    AVIStreamOpenFromFileA(&s, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
    for (int32_t f = 0; f < kFrames; ++f) {
      int32_t bytes = 0;
      // With no buffer the call only tells the size; the second one fetches the bytes.
      AVIStreamRead(s, f, 1, nullptr, 0, &bytes, nullptr);
      Bytes b(static_cast<size_t>(bytes));
      AVIStreamRead(s, f, 1, b.data(), bytes, nullptr, nullptr);
      frames.push_back(b);
    }
    AVIStreamRelease(s);
  }
};

void BM_PreadFrameBytes(benchmark::State &state) {
  state.SetLabel(kNames[state.range(0)]);
  const FrameBytes sizes(PathOf(state.range(0)));
  const int fd = open(PathOf(state.range(0)).c_str(), O_RDONLY);
  Bytes buffer(sizes.frames[0].size());
  size_t k = 0;
  for (auto _ : state) {
    const size_t n = sizes.frames[k++ % kFrames].size();
    // Grows only during the first round of frames, after which the loop no longer allocates.
    if (n > buffer.size()) buffer.resize(n);
    benchmark::DoNotOptimize(pread(fd, buffer.data(), n, 4096 + 8));
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

// libjpeg-turbo alone: the movie's JPEG frames into a BGR buffer.
void BM_LibjpegAlone(benchmark::State &state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count.
  static const FrameBytes jpegs(TheMovies().jpeg);
  Bytes out(size_t(kWidth) * kHeight * 3);
  size_t k = 0;
  for (auto _ : state) {
    const Bytes &s = jpegs.frames[k++ % kFrames];
    DecodeJpegAlone(s, out.data(), size_t(kWidth) * 3, JCS_EXT_BGR);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AVIStreamGetFrame)->DenseRange(0, 3);
BENCHMARK(BM_PreadFrameBytes)->DenseRange(0, 3);
BENCHMARK(BM_LibjpegAlone);

}  // namespace
