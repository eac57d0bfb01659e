// Writing through the file interface the way the output files do, then
// reading back: full frames, run-length with palette changes, Motion JPEG,
// PCM sound; the options chooser, the 2 GB refusal and failed writes.
#include "avi_harness.h"

#include "platform/ui/scripted_frontend.h"

#include <cmath>

namespace kyrtest {
namespace {

// A picture in memory that WriteMovie writes and the tests compare with what is read. The colour
// tables run parallel to the frames and are empty at 24 bits; empty sound means that no sound
// stream is made.
struct Movie {
  uint32_t width, height, bits;
  std::vector<Bytes> frames;   // bottom-up rows
  std::vector<Bytes> colours;  // 8-bit: each frame's colour table
  Bytes sound;                 // 16-bit stereo at 22050 Hz: 1600 bytes after the first frame, 4000 after the others
};

Movie MakeMovie(uint32_t w, uint32_t h, uint32_t bits, uint32_t frames, bool sound) {
  Movie m{w, h, bits, {}, {}, {}};
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes rows = PatternRows(w, h, bits, f);
    // At 8 bits the pattern is replaced by runs of five equal bytes that shift with the frame
    // number. With a width of 37 the row is 40 bytes, and its last 3 are set to 0, since
    // run-length coding does not carry them and the comparison is exact.
    if (bits == 8)
      for (size_t i = 0; i < rows.size(); ++i)  // runs for RLE; the rows' padding is not picture
        rows[i] = i % ((w + 3) / 4 * 4) < w ? uint8_t((i / 5 + f) % 7) : 0;
    m.frames.push_back(rows);
    if (bits == 8) m.colours.push_back(Colours(f / 2));  // a change every other frame
  }
  // Six frames get 1600 + 5 * 4000 = 21600 bytes, or 5400 samples. The i / 256 term keeps the
  // bytes from repeating after 256, so sound read from a wrong place is noticed.
  if (sound)
    for (uint32_t i = 0; i < 1600 + 4000 * (frames - 1); ++i) m.sound.push_back(uint8_t(i * 13 + i / 256));
  return m;
}

// Writes the movie as the output file does: bitmap header (and colours)
// set before every frame, the sound stream made after the first frame.
// Answers the last release's result.
uint32_t WriteMovie(const std::string &path, const Movie &m, uint32_t coding, uint32_t quality = 9000,
                    HRESULT *made = nullptr) {
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  // Without a file nothing below can run; the failure value makes the callers' check for 0 fail as
  // well.
  if (!file) return kReleaseWriteFailed;
  const size_t row = (size_t(m.width) * m.bits + 31) / 32 * 4;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  // The handler given here is not the coding used. The round-trip test expects the header to name
  // the coding actually written.
  info.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  info.dwScale = 1, info.dwRate = 15;
  info.dwSuggestedBufferSize = uint32_t(row * m.height);
  info.rcFrame = {0, 0, int32_t(m.width), int32_t(m.height)};
  PAVISTREAM raw = nullptr, video = nullptr, sound = nullptr;
  EXPECT_EQ(AVIFileCreateStreamA(file, &raw, &info), AVIERR_OK);
  AVICOMPRESSOPTIONS options{};
  options.fccHandler = coding;
  options.dwQuality = quality;
  const HRESULT r = AVIMakeCompressedStream(&video, raw, &options, nullptr);
  if (made) *made = r;
  // When the coding is refused the frames go straight to the raw stream. Both names then mean the
  // same stream, which matters at the release below.
  if (r != AVIERR_OK) video = raw;
  BITMAPINFOHEADER h{40, int32_t(m.width), int32_t(m.height), 1, uint16_t(m.bits), BI_RGB, uint32_t(row * m.height),
                     0, 0, m.bits == 8 ? 256u : 0u, 0};
  size_t sound_at = 0;
  for (size_t f = 0; f < m.frames.size(); ++f) {
    // Built anew for each frame with that frame's colours, so setting it again is what carries a
    // colour change into the file.
    Bytes format(40);
    std::memcpy(format.data(), &h, 40);
    if (m.bits == 8) format.insert(format.end(), m.colours[f].begin(), m.colours[f].end());
    EXPECT_EQ(AVIStreamSetFormat(video, int32_t(f), format.data(), int32_t(format.size())), AVIERR_OK);
    int32_t written = 0;
    EXPECT_EQ(AVIStreamWrite(video, int32_t(f), 1, m.frames[f].data(), int32_t(m.frames[f].size()), AVIIF_KEYFRAME,
                             nullptr, &written),
              AVIERR_OK);
    EXPECT_GT(written, 0);
    if (m.sound.empty()) continue;
    // Made only once the first frame has been written, so the file has to accept a new stream
    // after pictures have gone in.
    if (!sound) {
      AVISTREAMINFOA s{};
      s.fccType = streamtypeAUDIO;
      // One unit is a stereo sample of 4 bytes, and the rate is in bytes: 88200 / 4 = 22050
      // samples a second.
      s.dwScale = s.dwSampleSize = 4;
      s.dwRate = 22050 * 4;
      EXPECT_EQ(AVIFileCreateStreamA(file, &sound, &s), AVIERR_OK);
    }
    const WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 22050, 22050 * 4, 4, 16, 0};
    // 18 bytes is the whole WAVEFORMATEX with its trailing size field. The same format is set
    // before each piece, which the stream has to accept. Positions are in samples, so byte 1600 is
    // position 400.
    EXPECT_EQ(AVIStreamSetFormat(sound, int32_t(sound_at / 4), &wf, 18), AVIERR_OK);
    // Follows the sizes MakeMovie counted on; the minimum keeps the last piece from running past
    // the end.
    const size_t piece = std::min<size_t>(m.sound.size() - sound_at, f == 0 ? 1600 : 4000);
    int32_t samples = 0;
    EXPECT_EQ(AVIStreamWrite(sound, int32_t(sound_at / 4), int32_t(piece / 4), &m.sound[sound_at], int32_t(piece), 0,
                             &samples, nullptr),
              AVIERR_OK);
    EXPECT_EQ(samples, int32_t(piece / 4));
    sound_at += piece;
  }
  // The compressed stream is released only if it is one of its own; otherwise the raw stream would
  // be released twice. The file goes last, because its final release gives the result of the
  // writing.
  if (video != raw) AVIStreamRelease(video);
  AVIStreamRelease(raw);
  if (sound) AVIStreamRelease(sound);
  return AVIFileRelease(file);
}

// A new file for writing with one video stream of no format yet.
void NewVideoFile(const std::string &path, PAVIFILE *file, PAVISTREAM *stream) {
  ASSERT_EQ(AVIFileOpenA(file, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1, info.dwRate = 25;
  ASSERT_EQ(AVIFileCreateStreamA(*file, stream, &info), AVIERR_OK);
}

// Over the pixels of 24-bit rows (padded to 4 bytes).
double LumaPsnr(const Bytes &a, const Bytes &b, size_t w, size_t h) {
  const size_t row = (w * 3 + 3) / 4 * 4;
  // A missing or short picture counts as 0 dB, which fails the caller's threshold and avoids
  // reading past the rows.
  if (a.size() < row * h || b.size() < row * h) return 0;
  double sum = 0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const uint8_t *p = &a[y * row + x * 3], *q = &b[y * row + x * 3];
      // The bytes are blue, green, red, hence the order of the weights. Padding is left out, since
      // x stops at the width.
      const double d = 0.114 * (p[0] - q[0]) + 0.587 * (p[1] - q[1]) + 0.299 * (p[2] - q[2]);
      sum += d * d;
    }
  // Equal pictures would divide by zero and get 99 instead. A luma error of 8 at each pixel gives
  // 10 * log10(65025 / 64), about 30.1 dB.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(w * h)));
}

// Full frames and run-length come back exactly, colours and sound too, in
// order and at random; the header names the coding written.
TEST_F(AviTest, RoundTripsExactly) {
  const struct {
    const char *name;
    uint32_t w, h, bits, coding, handler, compression;
  } cases[] = {{"24-bit", 33, 17, 24, kCodingFullFrames, kCodingFullFrames, BI_RGB},
               {"8-bit", 31, 9, 8, kCodingFullFrames, kCodingFullFrames, BI_RGB},
               {"rle8", 37, 11, 8, kCodingRunLength, kCodingRunLength, BI_RLE8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Movie m = MakeMovie(c.w, c.h, c.bits, 6, true);
    const std::string path = NewPath();
    ASSERT_EQ(WriteMovie(path, m, c.coding), 0u);
    OpenStream v(path, streamtypeVIDEO);
    ASSERT_EQ(v.result, AVIERR_OK);
    const AVISTREAMINFOA info = v.Info();
    EXPECT_EQ(info.fccHandler, c.handler);
    EXPECT_EQ(info.dwLength, 6u);
    EXPECT_EQ(info.dwRate, 15u);
    EXPECT_EQ(info.rcFrame.right, int32_t(c.w));
    Bytes format(2000);
    int32_t size = int32_t(format.size());
    ASSERT_EQ(AVIStreamReadFormat(v.stream, 0, format.data(), &size), AVIERR_OK);
    EXPECT_EQ(HeaderOf(format).biCompression, c.compression);
    ASSERT_TRUE(v.OpenFrames());
    // In order first, then in jumps. With run-length, frame 3 after 5 needs the colours and the
    // picture as they were then, not as the last frame left them.
    for (int32_t f : {0, 1, 2, 3, 4, 5, 3, 0, 5, 1}) {
      const Bytes bitmap = v.Frame(f);
      EXPECT_EQ(RowsOf(bitmap), m.frames[size_t(f)]) << "frame " << f;
      if (c.bits == 8) EXPECT_EQ(ColoursOf(bitmap), m.colours[size_t(f)]) << "frame " << f;
    }
    OpenStream a(path, streamtypeAUDIO);
    ASSERT_EQ(a.result, AVIERR_OK);
    EXPECT_EQ(a.Info().dwLength, m.sound.size() / 4);
    EXPECT_EQ(a.Sound(0, int32_t(m.sound.size() / 4), 4), m.sound);
    // Starts and ends inside pieces. They were written at samples 0, 400, 1400, 2400 and 3400, so
    // this read from 777 to 3777 crosses three of the borders.
    EXPECT_EQ(a.Sound(777, 3000, 4), Bytes(m.sound.begin() + 777 * 4, m.sound.begin() + 3777 * 4));
    Bytes wf(64);
    size = int32_t(wf.size());
    ASSERT_EQ(AVIStreamReadFormat(a.stream, 0, wf.data(), &size), AVIERR_OK);
    EXPECT_EQ(size, 18);
    EXPECT_EQ(wf[0], WAVE_FORMAT_PCM);
  }
}

TEST_F(AviTest, MotionJpegRoundTripKeepsItsQuality) {
  for (uint32_t bits : {24u, 8u}) {
    SCOPED_TRACE(bits);
    Movie m = MakeMovie(41, 23, bits, 3, false);
    // Rows are 41 * 3 = 123 bytes padded to 124. The values rise to 123 + 22 * 3 = 189 and so do
    // not wrap, which would put hard edges in the picture.
    if (bits == 24)  // smooth pictures, as JPEG is meant for
      for (Bytes &f : m.frames)
        for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t((i % 124) + (i / 124) * 3);
    const std::string path = NewPath();
    ASSERT_EQ(WriteMovie(path, m, kCodingMotionJpeg, 9000), 0u);
    OpenStream v(path, streamtypeVIDEO);
    EXPECT_EQ(v.Info().fccHandler, kCodingMotionJpeg);
    ASSERT_TRUE(v.OpenFrames());
    for (int32_t f : {2, 0, 1}) {
      const Bytes bitmap = v.Frame(f);
      ASSERT_EQ(HeaderOf(bitmap).biBitCount, 24);
      Bytes want = m.frames[size_t(f)];
      // 8-bit pictures come back at 24 bits, so the expected rows are made by looking each index
      // up: index 5 is bytes 20 to 22 of the colour table, already blue first. Source rows are 44
      // bytes, output rows 124.
      if (bits == 8) {  // through the colours, rows of 3 bytes a pixel
        const size_t in_row = (41 + 3) / 4 * 4, out_row = (41 * 3 + 3) / 4 * 4;
        Bytes bgr(out_row * 23, 0);
        for (size_t y = 0; y < 23; ++y)
          for (size_t x = 0; x < 41; ++x)
            std::memcpy(&bgr[y * out_row + x * 3], &m.colours[size_t(f)][m.frames[size_t(f)][y * in_row + x] * 4u], 3);
        want = bgr;
      }
      // 30 dB allows a luma error of about 8 on average over the picture, as JPEG does not give
      // back exact values.
      EXPECT_GT(LumaPsnr(RowsOf(bitmap), want, 41, 23), 30.0) << "frame " << f;
    }
  }
}

TEST_F(AviTest, RunLengthOfFullColourIsRefused) {
  const Movie m = MakeMovie(8, 8, 24, 2, false);
  const std::string path = NewPath();
  HRESULT made = AVIERR_OK;
  // The output then writes full frames.
  ASSERT_EQ(WriteMovie(path, m, kCodingRunLength, 0, &made), 0u);
  // The refusal came before a format was set, with only the stream's info to go by: a buffer of
  // 192 bytes for 8 by 8 pixels.
  EXPECT_NE(made, AVIERR_OK);
  OpenStream v(path, streamtypeVIDEO);
  EXPECT_EQ(v.Info().fccHandler, kCodingFullFrames);
  ASSERT_TRUE(v.OpenFrames());
  EXPECT_EQ(RowsOf(v.Frame(1)), m.frames[1]);
  // A format set first decides it too, and unknown codings are refused.
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  NewVideoFile(NewPath(), &file, &raw);
  ASSERT_TRUE(file && raw);
  const Bytes format = BitmapFormat(8, 8, 24, BI_RGB);
  ASSERT_EQ(AVIStreamSetFormat(raw, 0, format.data(), int32_t(format.size())), AVIERR_OK);
  AVICOMPRESSOPTIONS options{};
  options.fccHandler = kCodingRunLength;
  EXPECT_NE(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);
  options.fccHandler = FourCc("XVID");
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_NOCOMPRESSOR);
  options.fccHandler = kCodingMotionJpeg;
  // The two refusals before it leave the raw stream usable, so a third try with another coding
  // succeeds on it.
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, raw, &options, nullptr), AVIERR_OK);
  AVIStreamRelease(compressed);
  AVIStreamRelease(raw);
  // No frame was written, and closing such a file still counts as success.
  EXPECT_EQ(AVIFileRelease(file), 0u);
}

// The chooser: the front end's questions, scripted; a hook of the tests' own.
TEST_F(AviTest, SaveOptionsAskTheChooser) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  NewVideoFile(NewPath(), &file, &stream);
  ASSERT_TRUE(file && stream);
  using kyr::ui::Answer;
  const struct {
    const char *name;
    std::vector<Answer> answers;
    int32_t accepted;
    uint32_t coding, quality;
  } cases[] = {{"defaults", {}, 1, kCodingFullFrames, 9999},
               {"jpeg high", {Answer::kYes, Answer::kYes}, 1, kCodingMotionJpeg, 9000},
               {"jpeg normal", {Answer::kYes, Answer::kNo}, 1, kCodingMotionJpeg, 7500},
               {"run-length", {Answer::kNo, Answer::kYes}, 1, kCodingRunLength, 9999},
               {"cancel", {Answer::kCancel}, 0, 0, 9999},
               {"cancel later", {Answer::kNo, Answer::kCancel}, 0, 0, 9999}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kyr::ui::ScriptedFrontEnd front_end(c.answers);
    AVICOMPRESSOPTIONS options{};
    // A value that none of the choices sets, so the cases that expect 9999 show that the quality
    // was left alone.
    options.dwQuality = 9999;
    AVICOMPRESSOPTIONS *list[] = {&options};
    EXPECT_EQ(AVISaveOptions(nullptr, 0, 1, &stream, list), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(options.fccHandler, c.coding);
      EXPECT_EQ(options.dwQuality, c.quality);
    }
    EXPECT_FALSE(front_end.Shown().empty());
  }
  // A chooser set here decides in place of the questions, and its return value becomes the 1 or 0
  // of the call. The one before it is kept and put back, so that later tests get the questions
  // again.
  const OptionsChooser before = SetOptionsChooser([](AVICOMPRESSOPTIONS *o) {
    o->fccHandler = kCodingMotionJpeg;
    o->dwQuality = 5000;
    return true;
  });
  AVICOMPRESSOPTIONS options{};
  AVICOMPRESSOPTIONS *list[] = {&options};
  EXPECT_EQ(AVISaveOptions(nullptr, 0, 1, &stream, list), 1);
  EXPECT_EQ(options.fccHandler, kCodingMotionJpeg);
  SetOptionsChooser([](AVICOMPRESSOPTIONS *) { return false; });
  EXPECT_EQ(AVISaveOptions(nullptr, 0, 1, &stream, list), 0);
  SetOptionsChooser(before);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
}

// A write that would pass the limit is refused; what came before reads back.
TEST_F(AviTest, WritesPastTheLimitAreRefused) {
  const Movie m = MakeMovie(64, 64, 24, 20, false);
  // Each frame takes 64 * 64 * 3 = 12288 bytes, 8 of chunk header and 16 of index entry, 12312
  // together. The limit has room for five of these, and what is left over is far too small for a
  // sixth.
  const uint64_t before = SetFileLimit(4096 + 5 * (64 * 64 * 3 + 8 + 16) + 100);
  const std::string path = NewPath();
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  NewVideoFile(path, &file, &stream);
  ASSERT_TRUE(file && stream);
  const Bytes format = BitmapFormat(64, 64, 24, BI_RGB);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), int32_t(format.size())), AVIERR_OK);
  int written = 0;
  // After the sixth frame is refused the later ones must be too. Each refused write is tried a
  // second time to see that the error is the one for size and that it stays.
  for (int32_t f = 0; f < 20; ++f)
    if (AVIStreamWrite(stream, f, 1, m.frames[size_t(f)].data(), int32_t(m.frames[size_t(f)].size()), AVIIF_KEYFRAME,
                       nullptr, nullptr) == AVIERR_OK)
      ++written;
    else
      EXPECT_EQ(AVIStreamWrite(stream, f, 1, m.frames[0].data(), int32_t(m.frames[0].size()), 0, nullptr, nullptr),
                AVIERR_FILETOOBIG);
  EXPECT_EQ(written, 5);
  AVIStreamRelease(stream);
  // A refusal for size is not a failed write: the file is finished properly and its release
  // returns 0.
  EXPECT_EQ(AVIFileRelease(file), 0u);
  // Put back before reading, so that the small limit does not stay in force for later tests.
  SetFileLimit(before);
  OpenStream v(path, streamtypeVIDEO);
  ASSERT_EQ(v.result, AVIERR_OK);
  EXPECT_EQ(v.Info().dwLength, 5u);
  ASSERT_TRUE(v.OpenFrames());
  EXPECT_EQ(RowsOf(v.Frame(4)), m.frames[4]);
}

// A full disk: the frame's write and the last release both report it.
TEST_F(AviTest, FailedWritesAreReported) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  // This Linux device opens like a file but fails writes as a full disk would, so creating the
  // file and the stream still succeeds.
  NewVideoFile("/dev/full", &file, &stream);
  ASSERT_TRUE(file && stream);
  const Bytes format = BitmapFormat(4, 4, 24, BI_RGB);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), int32_t(format.size())), AVIERR_OK);
  // Four pixels take 12 bytes, which needs no padding, and four rows make 48.
  const Bytes frame(48, 1);
  EXPECT_EQ(AVIStreamWrite(stream, 0, 1, frame.data(), 48, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_FILEWRITE);
  AVIStreamRelease(stream);
  EXPECT_EQ(AVIFileRelease(file), kReleaseWriteFailed);
  // Nothing written before the end: the end's own writes fail.
  ASSERT_EQ(AVIFileOpenA(&file, "/dev/full", OF_WRITE, nullptr), AVIERR_OK);
  EXPECT_EQ(AVIFileRelease(file), kReleaseWriteFailed);
}

// Formats a stream cannot change, and calls out of turn.
TEST_F(AviTest, FormatChangesAndMisuse) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  NewVideoFile(NewPath(), &file, &stream);
  ASSERT_TRUE(file && stream);
  const Bytes frame(64, 1);
  // No format is set yet, so the stream cannot know what a frame is and has to refuse it.
  EXPECT_EQ(AVIStreamWrite(stream, 0, 1, frame.data(), 64, 0, nullptr, nullptr), AVIERR_BADFORMAT);
  const Bytes format = BitmapFormat(4, 4, 24, BI_RGB), other = BitmapFormat(8, 4, 24, BI_RGB);
  const Bytes huge = BitmapFormat(100000, 4, 24, BI_RGB);
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, huge.data(), int32_t(huge.size())), AVIERR_BADFORMAT);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), int32_t(format.size())), AVIERR_OK);
  // Setting the same format again is accepted. WriteMovie relies on this, as it sets one before
  // each frame.
  EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), int32_t(format.size())), AVIERR_OK);
  // A different width in mid-stream is refused, unlike a change of colours alone, which the 8-bit
  // movies make.
  EXPECT_EQ(AVIStreamSetFormat(stream, 1, other.data(), int32_t(other.size())), AVIERR_UNSUPPORTED);
  // The stream was made for writing, so reading from it is refused.
  EXPECT_EQ(AVIStreamRead(stream, 0, 1, nullptr, 0, nullptr, nullptr), AVIERR_UNSUPPORTED);
  AVIStreamRelease(stream);
  // None of the refused calls counts as a failed write, so closing still returns 0.
  EXPECT_EQ(AVIFileRelease(file), 0u);
}

}  // namespace
}  // namespace kyrtest
