// OGFile: the conversion tools' output. A FLIC, an AVI movie (a compressor
// the user picks, sound interleaved by the amount asked per frame) or a
// numbered series of still images written by the imaging kit.
#include "kyroutput.h"

#include "kyrstatus.h"
#include "kyrstring.h"
#include "platform/avi/avi.h"
#include "platform/imaging/imaging.h"
#include "platform/settings/settings.h"
#include "util/imagesize.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// The asserts pin the record's layout, so adding or moving a member that shifts one of these
// offsets stops the build. The 18 bytes of OGFileSoundFormat are also the size OGFilePutSound
// hands to AVIStreamSetFormat.
static_assert(offsetof(OGFile, bytes_written) == 552 && offsetof(OGFile, callback) == 568);
static_assert(offsetof(OGFile, sound_stream) == 664 && offsetof(OGFile, sound_format) == 696);
static_assert(offsetof(OGFile, jpeg_quality) == 716 && sizeof(OGFileSoundFormat) == 18);

namespace {

using namespace kyr::avi;

constexpr const char *kFlicError = "Error creating the output flic.";
constexpr const char *kAviError = "Error creating the output AVI file.";
constexpr const char *kSoundError = "Error creating the output sound track.";
constexpr const char *kTooLong = "The output file name is too long.";
constexpr const char *kCrashOpening =
    "Windows crashed while creating the output AVI file.\n\nThis means the Windows multimedia subsystem is broken "
    "somehow.\n\nThere isn't anything Vexo can do to work around this problem.";
constexpr const char *kCrashCodec =
    "Windows crashed while creating the output AVI file.\n\nThis usually means that the codec you chose is broken "
    "somehow.\n\nThere isn't anything Vexo can do to work around this problem.";
constexpr const char *kCrashFrame =
    "Windows crashed while compressing this frame of the AVI file.\n\nThis usually means that the codec you chose "
    "is broken somehow.\n\nVexo will skip this compressing this frame, but you might get a corrupted AVI file as a "
    "result.";
constexpr const char *kCrashSound =
    "Windows crashed while submitting new audio to the AVI file.\n\nThis usually means that the Windows multimedia "
    "subsystem is broken somehow.\n\nVexo will skip this sound, but you might get a corrupted or out of synch AVI "
    "file as a result.";
constexpr const char *kWriteError = "Error writing frame...";
// The room includes the terminating zero, so the longest accepted name has 127 characters.
constexpr size_t kNameRoom = 128;

// Both flags belong to the process, not to a record: once one output has told its crash text, a
// crash in another output gives only the short write error.
std::atomic<bool> g_frame_crash_told{false};
std::atomic<bool> g_sound_crash_told{false};

// The callback is optional and its answer is ignored. The codes used here are 2 for a failed
// creation, 3 for a refused overwrite, 4 for a crash explanation and 0 for the line after it.
void Tell(const OGFile *o, const char *text, uint32_t code) {
  if (o->callback) o->callback(text, code);
}

// exchange returns the old value in the same step that sets the flag, so two threads that crash
// together still show the long text once. The short line follows each crash.
void TellOnce(const OGFile *o, std::atomic<bool> &told, const char *text) {
  if (!told.exchange(true)) Tell(o, text, 4);
  Tell(o, kWriteError, 0);
}

// Text that does not fit is cut to room - 1 bytes and the result is always terminated. The room
// must be at least 1, because room - 1 would wrap at 0.
void Copy(char *to, size_t room, const std::string &text) {
  const size_t n = std::min(text.size(), room - 1);
  std::memcpy(to, text.data(), n);
  to[n] = 0;
}

std::string FilePart(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Still n's name: the prefix, the number in the pattern's digits, the
// extension. The user's text never goes through a format.
std::string StillName(const OGFile *o, uint32_t n) {
  // By now CreateStills has put the pattern, not the user's name, into the record. With
  // "shot%03i.bmp", prefix_length 4 and digits 3, still 7 becomes "shot" + "007" + ".bmp".
  const std::string pattern = o->name;
  std::string out = pattern.substr(0, o->prefix_length);
  if (o->digits) {
    char number[16];
    // The width is a minimum: still 1000 with three digits is written as "1000", not cut. A 32-bit
    // number has at most ten digits, so the buffer holds it with its end.
    std::snprintf(number, sizeof number, "%0*u", static_cast<int>(o->digits), n);
    out += number;
    out += pattern.substr(o->prefix_length + 4);  // past the "%0Ni" format
  } else {
    out += pattern.substr(o->prefix_length);
  }
  return out;
}

// The digits of the frame count itself, at most 5: 250 frames give 3. One frame or none gives 0,
// and the still then keeps the plain name without a number.
uint32_t DigitsFor(uint32_t frames) {
  if (frames >= 10000) return 5;
  if (frames >= 1000) return 4;
  if (frames >= 100) return 3;
  if (frames >= 10) return 2;
  return frames > 1 ? 1 : 0;
}

uint32_t KindOf(const char *extension, bool eight_bit) {
  struct Entry {
    const char *extension;
    uint32_t kind;
    bool eight_bit_only;
  };
  static const Entry kKinds[] = {
      {".FLC", OGFILE_FLIC, true}, {".BMP", OGFILE_BMP, false}, {".JPG", OGFILE_JPEG, false},
      {".TGA", OGFILE_TGA, false}, {".TIF", OGFILE_TIFF, false}, {".PCX", OGFILE_PCX, true},
      {".GIF", OGFILE_GIF, true},  {".PNG", OGFILE_PNG, false}, {".AVI", OGFILE_AVI, false},
  };
  // A name without an extension means a FLIC, which exists only for 8-bit input. ~0u is the
  // refusal, both for an unknown extension and for a palette-only format asked for in true colour.
  if (!extension) return eight_bit ? OGFILE_FLIC : ~0u;
  for (const Entry &e : kKinds)
    if (strcasecmp(extension, e.extension) == 0) return e.eight_bit_only && !eight_bit ? ~0u : e.kind;
  return ~0u;
}

// Asked unless replacing was allowed; false after a refusal (code 3).
bool MayWrite(const OGFile *o, const char *name, uint32_t flags) {
  if (flags & OGFILE_OVERWRITE) return true;
  if (overwrite(name, (flags & 3) != 0)) return true;
  Tell(o, "", 3);
  return false;
}

// The frame into bottom-up rows (top row first at `top`, `step` apart):
// 24-bit as blue, green, red; 8-bit as indexes, or through the palette
// when the rows are 24-bit. At most the pitch of each caller's row is read;
// the columns past it are 0.
void FillRows(const OGFile *o, const void *pixels, const uint8_t *palette, uint8_t *top, int32_t step,
              uint32_t row_depth) {
  // source_pitch counts pixels, not bytes: for true colour it is added to a pointer to 32-bit
  // values. With width 320 and pitch 300, 300 pixels are read and the last 20 columns stay 0.
  const uint32_t have = std::min(o->width, o->source_pitch);
  const size_t out_bytes = size_t{o->width} * (row_depth / 8);
  for (uint32_t y = 0; y < o->height; ++y) {
    // The step is negative for bottom-up rows. Without the cast to a signed wide type, its product
    // with the unsigned y would be computed as unsigned and wrap.
    uint8_t *out = top + static_cast<ptrdiff_t>(step) * y;
    // Only the pixel bytes are cleared, not the padding up to the row's full length. It must come
    // before the copy, which may end short of the width.
    std::memset(out, 0, out_bytes);
    if (o->true_colour) {
      const uint32_t *src = static_cast<const uint32_t *>(pixels) + size_t{y} * o->source_pitch;
      for (uint32_t x = 0; x < have; ++x, out += 3) {
        const uint32_t p = src[x];
        out[0] = uint8_t(p), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p >> 16);
      }
      continue;
    }
    const uint8_t *src = static_cast<const uint8_t *>(pixels) + size_t{y} * o->source_pitch;
    if (row_depth == 8) {
      std::memcpy(out, src, have);
    } else if (palette) {
      // This is the path of 8-bit input written as 24-bit, as for TGA. Without a palette the row
      // keeps the zeros set above.
      for (uint32_t x = 0; x < have; ++x, out += 3) {
        const uint8_t *rgb = palette + 3 * src[x];
        out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0];
      }
    }
  }
}

// Red, green, blue triples become blue, green, red, zero quads: entry 1 takes palette bytes 5, 4,
// 3 into table bytes 4, 5, 6 and clears byte 7. Without a palette the table keeps the colours of
// the frame before.
void PaletteToTable(const uint8_t *palette, uint8_t *table) {
  if (!palette) return;
  for (int i = 0; i < 256; ++i) {
    table[4 * i] = palette[3 * i + 2], table[4 * i + 1] = palette[3 * i + 1], table[4 * i + 2] = palette[3 * i];
    table[4 * i + 3] = 0;
  }
}

// What AVISaveOptions is shown: the video stream to be, before any file
// exists, so a cancel leaves the old file alone.
class QuestionStream final : public AviStream {
 public:
  explicit QuestionStream(const AVISTREAMINFOA &info) : info_(info) {}
  HRESULT Info(AVISTREAMINFOA *info) override {
    *info = info_;
    return AVIERR_OK;
  }
  // Only Info has an answer, since no frame exists while the question is asked; requests for a
  // format or for data are turned down.
  HRESULT ReadFormat(int32_t, void *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  HRESULT Read(int32_t, int32_t, void *, int32_t, int32_t *, int32_t *) override { return AVIERR_UNSUPPORTED; }
  const void *Frame(int32_t) override { return nullptr; }
  bool HasFrames() override { return false; }

 private:
  AVISTREAMINFOA info_;
};

// Streams go before the file they belong to, and the compressed stream before the one it was made
// over. Each pointer is cleared after its release, so a second call does nothing. avi_open is left
// alone because OGFileClose still reads it afterwards.
void ReleaseAvi(OGFile *o) {
  if (o->video_stream) AVIStreamRelease(static_cast<PAVISTREAM>(o->video_stream));
  o->video_stream = nullptr;
  if (o->uncompressed_stream) AVIStreamRelease(static_cast<PAVISTREAM>(o->uncompressed_stream));
  o->uncompressed_stream = nullptr;
  if (o->sound_stream) AVIStreamRelease(static_cast<PAVISTREAM>(o->sound_stream));
  o->sound_stream = nullptr;
  if (o->avi_file) AVIFileRelease(static_cast<PAVIFILE>(o->avi_file));
  o->avi_file = nullptr;
}

// The AVI is made under a scratch name beside the output and renamed over
// it once its streams exist: a failure leaves the old file and no stub.
bool CreateAvi(OGFile *o, void *parent, uint32_t flags) {
  const std::string name = o->name;
  if (!MayWrite(o, name.c_str(), flags)) return false;
  // Past this test neither half of the rate is 0, which the sound arithmetic relies on when it
  // divides by rate_numerator.
  if (!o->rate_numerator || !o->rate_denominator) {
    Tell(o, kAviError, 2);
    return false;
  }
  const uint32_t bits = o->depth;
  const auto image = kyr::CheckedImageBytes(o->width, o->height, bits, 4);
  // The limit keeps the image size within the signed 32-bit length AVIStreamWrite is given, and
  // keeps the sum with header and colour table below from wrapping in 32 bits.
  if (!image || *image > 0x7FFFFFFF) {
    Tell(o, kAviError, 2);
    return false;
  }
  KYRAVIInit();
  const uint32_t row_bytes = static_cast<uint32_t>(kyr::ImageRowBytes(o->width, bits, 4));
  const uint32_t colours = bits == 8 ? 256 : 0;
  // One block holds the 40-byte header, the colour table and the rows. The rows begin at 40 + 1024
  // = 1064 for 8-bit and at 40 for 24-bit; PutAviFrame finds the same place again from biClrUsed.
  auto *bitmap = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(40 + 4 * colours + *image)));
  if (!bitmap) {
    Tell(o, "Out of memory.", 2);
    return false;
  }
  std::memset(bitmap, 0, 40 + 4 * colours + *image);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = static_cast<int32_t>(o->width);
  header.biHeight = static_cast<int32_t>(o->height);
  header.biPlanes = 1;
  header.biBitCount = static_cast<uint16_t>(bits);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<uint32_t>(*image);
  header.biClrUsed = colours;
  std::memcpy(bitmap, &header, sizeof header);
  // From here the record owns the block, so the failure returns below do not free it: OGFileCreate
  // answers them with OGFileClose, which does.
  o->bitmap = bitmap;
  o->colour_table = colours ? bitmap + 40 : nullptr;
  uint8_t *rows = bitmap + 40 + 4 * colours;
  // A positive biHeight means the bottom row is stored first, so the top row is the last in memory
  // and the step goes backwards. With row_bytes 16 and height 3 the rows are filled at offsets 32,
  // 16 and 0.
  o->bitmap_row_step = -static_cast<int32_t>(row_bytes);
  o->bitmap_top_row = rows + size_t{o->height - 1} * row_bytes;

  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  // Rate over scale is the number of frames per second: 30000 over 1001 gives about 29.97.
  info.dwRate = o->rate_numerator;
  info.dwScale = o->rate_denominator;
  info.dwSuggestedBufferSize = static_cast<uint32_t>(*image);
  info.rcFrame = {0, 0, static_cast<int32_t>(o->width), static_cast<int32_t>(o->height)};

  // The compressor question first, while nothing is on disk.
  AVICOMPRESSOPTIONS options{};
  options.dwQuality = 9999;
  AVICOMPRESSOPTIONS *option_list[1] = {&options};
  bool accepted = false;
  try {
    QuestionStream question(info);
    PAVISTREAM list[1] = {&question};
    accepted = AVISaveOptions(parent, 0, 1, list, option_list) != 0;
  } catch (...) {
    Tell(o, kCrashCodec, 2);
    Tell(o, kAviError, 2);
    return false;
  }
  if (!accepted) {
    Tell(o, kAviError, 2);
    return false;
  }

  // The suffix goes on the end of the full name, so both files lie in the same directory and the
  // rename does not have to cross file systems.
  const std::string scratch = name + ".kyrpart";
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  bool made = false;
  try {
    made = AVIFileOpenA(&file, scratch.c_str(), OF_CREATE | OF_WRITE, nullptr) == AVIERR_OK &&
           AVIFileCreateStreamA(file, &stream, &info) == AVIERR_OK;
  } catch (...) {
    // The throw may have come before or after either object was made. Both pointers start as null,
    // so storing them lets ReleaseAvi release just what exists.
    o->avi_file = file, o->video_stream = stream;
    ReleaseAvi(o);
    KYRFileErase(scratch.c_str());
    Tell(o, kCrashOpening, 2);
    Tell(o, kAviError, 2);
    return false;
  }
  o->avi_file = file;
  o->video_stream = stream;
  // rename replaces the old file in one step.
  if (!made || std::rename(scratch.c_str(), name.c_str()) != 0) {
    ReleaseAvi(o);
    KYRFileErase(scratch.c_str());
    Tell(o, kAviError, 2);
    return false;
  }
  try {
    PAVISTREAM compressed = nullptr;
    // A refusal without an exception is not a failure: video_stream stays the plain stream and the
    // frames go in uncompressed. On success both streams are kept, frames go to the compressed
    // one, and ReleaseAvi lets go of both.
    if (AVIMakeCompressedStream(&compressed, stream, &options, nullptr) == AVIERR_OK && compressed) {
      o->uncompressed_stream = stream;
      o->video_stream = compressed;
    }
  } catch (...) {
    ReleaseAvi(o);
    KYRFileErase(name.c_str());
    Tell(o, kCrashCodec, 2);
    Tell(o, kAviError, 2);
    return false;
  }
  // Set last, since this is what lets OGFilePut and the two sound calls through and makes
  // OGFileClose ask the disk for the size.
  o->avi_open = 1;
  return true;
}

bool CreateStills(OGFile *o, uint32_t flags) {
  if (o->kind == OGFILE_JPEG) o->jpeg_quality = static_cast<uint32_t>(kyr::GetProfileInt("KYR Video Tools", "JPEGLevel", 100));
  const char *dot = HasExtension(o->name);
  const std::string extension = dot ? dot : "";
  std::string name = o->name;
  // The first dot whose remaining text is the extension ends the prefix.
  size_t cut = name.size();
  // For "take.1.bmp" the rest at the first dot is ".1.bmp", which differs; the second dot matches
  // and the cut is 6. Without a match the cut stays at the end of the name.
  for (size_t at = name.find('.'); at != std::string::npos; at = name.find('.', at + 1))
    if (strcasecmp(name.c_str() + at, extension.c_str()) == 0) {
      cut = at;
      break;
    }
  o->digits = DigitsFor(o->frames);
  o->prefix_length = static_cast<uint32_t>(cut);
  std::string pattern = name.substr(0, cut);
  // The format is four characters long because the digit count is a single digit; StillName skips
  // exactly those four. "shot.bmp" with 250 frames becomes "shot%03i.bmp".
  if (o->digits) pattern += "%0" + std::to_string(o->digits) + "i";
  pattern += name.substr(cut);
  // The file names have the digits of the frame count's numbers.
  const size_t longest = cut + o->digits + (name.size() - cut);
  // Both lengths need the test: the format takes four characters, but a five-digit number makes
  // the file name one longer than the pattern.
  if (pattern.size() >= kNameRoom || longest >= kNameRoom) {
    Tell(o, kTooLong, 2);
    return false;
  }
  // This has to come before StillName, which reads the pattern from the record together with
  // digits and prefix_length. The question about overwriting then concerns the first still;
  // PutStill writes the later ones without asking.
  Copy(o->name, sizeof o->name, pattern);
  const std::string first = StillName(o, 0);
  if (!MayWrite(o, first.c_str(), flags)) return false;
  ImageDescriptor *image = &o->image_descriptor;
  if (allocimage(image, static_cast<int32_t>(o->width), static_cast<int32_t>(o->height),
                 static_cast<int32_t>(o->depth)) != KYRIMAGE_OK) {
    Tell(o, "Out of memory.", 2);
    return false;
  }
  // The pointer leads into the record itself and is set only after the allocation succeeded, so
  // OGFileClose frees the pixels only when there are some.
  o->image = image;
  o->row_step = -image->rowbytes;
  o->first_row = image->bits + size_t(o->height - 1) * size_t(image->rowbytes);
  return true;
}

void PutStill(OGFile *o, const void *pixels, const uint8_t *palette) {
  // Numbering starts at 0, and the number is used up even when the name is too long or the writer
  // fails, so later stills keep their places.
  const std::string file = StillName(o, o->frame_number++);
  // Frames past the count can need more digits than were allowed for.
  if (file.size() >= kNameRoom) {
    o->error = 1;
    return;
  }
  ImageDescriptor *image = o->image;
  FillRows(o, pixels, palette, o->first_row, o->row_step, o->depth);
  if (o->depth == 8) PaletteToTable(palette, image->palette);
  image->type = 0;
  KYRVICInit();
  int32_t answer = 0;
  switch (o->kind) {
    case OGFILE_BMP: answer = writebmp(file.c_str(), image, 0); break;
    case OGFILE_JPEG: answer = writejpg(file.c_str(), image, static_cast<int32_t>(o->jpeg_quality)); break;
    case OGFILE_TGA: answer = writetga(file.c_str(), image, 1); break;
    case OGFILE_TIFF: answer = writetif(file.c_str(), image, 1); break;
    case OGFILE_PCX: answer = writepcx(file.c_str(), image); break;
    case OGFILE_GIF: answer = writegif(file.c_str(), image); break;
    case OGFILE_PNG: answer = writepng(file.c_str(), image, 0); break;
  }
  // The error is only recorded: the following frames are still tried, and nothing here clears it
  // again.
  if (answer) o->error = 1;
  o->bytes_written += kyrfilesize(file.c_str());
  const std::string part = FilePart(file);
  if (!o->first_file[0]) Copy(o->first_file, sizeof o->first_file, part);
  // The description shows the range so far without directories: "shot000.bmp" after one frame,
  // "shot000.bmp to shot002.bmp" after three.
  const std::string first = o->first_file;
  Copy(o->description, sizeof o->description, first == part ? first : first + " to " + part);
}

// KindOf lets a FLIC through only for 8-bit input, so one byte per pixel can be taken for granted
// here.
void PutFlic(OGFile *o, const void *pixels, const uint8_t *palette) {
  // The writer takes whole rows of its own width: the caller's rows are
  // read at their pitch, and columns past it are 0.
  const uint32_t width = o->flic->width;
  std::vector<uint8_t> frame(size_t{width} * o->height, 0);
  const uint32_t have = std::min(width, o->source_pitch);
  for (uint32_t y = 0; y < o->height; ++y)
    std::memcpy(frame.data() + size_t{y} * width, static_cast<const uint8_t *>(pixels) + size_t{y} * o->source_pitch,
                have);
  KYROFlicPutNext(o->flic, frame.data(), palette);
  if (o->flic->error) o->error = 1;
  // Assigned, not added as for the stills, because this is already the size of the whole file.
  o->bytes_written = KYRFileSize(o->flic->file);
}

void PutAviFrame(OGFile *o, const void *pixels, const uint8_t *palette) {
  try {
    FillRows(o, pixels, palette, o->bitmap_top_row, o->bitmap_row_step, o->depth);
    if (o->colour_table) PaletteToTable(palette, o->colour_table);
    auto *header = static_cast<BITMAPINFOHEADER *>(o->bitmap);
    auto *stream = static_cast<PAVISTREAM>(o->video_stream);
    const int32_t format_size = static_cast<int32_t>(40 + header->biClrUsed * 4);
    // The format goes with each frame because the colour table inside it may have changed: 1064
    // bytes for 8-bit, 40 for 24-bit. When it is refused, frame_number has not moved and the next
    // frame takes the same place.
    if (AVIStreamSetFormat(stream, static_cast<int32_t>(o->frame_number), header, format_size) != AVIERR_OK) {
      o->error = 1;
      return;
    }
    // The number advances before the write, so a frame whose write fails or throws leaves its
    // place empty and the later frames stay in time.
    const int32_t at = static_cast<int32_t>(o->frame_number++);
    const uint8_t *rows = static_cast<const uint8_t *>(o->bitmap) + 40 + header->biClrUsed * 4;
    int32_t bytes = 0;
    if (AVIStreamWrite(stream, at, 1, rows, static_cast<int32_t>(header->biSizeImage), AVIIF_KEYFRAME, nullptr,
                       &bytes) != AVIERR_OK)
      o->error = 1;
    if (bytes > 0) o->bytes_written += static_cast<uint64_t>(bytes);
  } catch (...) {
    TellOnce(o, g_frame_crash_told, kCrashFrame);
  }
}

// Called from OGFilePutSoundAmount when the first sound format arrives. On false sound_stream
// stays null and the next request tries again; after success the format is fixed and later
// arguments are not looked at.
bool CreateSoundStream(OGFile *o, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return false;
  const uint32_t block = bits / 8 * channels;
  const uint64_t per_second = uint64_t{rate} * block;
  if (per_second > 0xFFFFFFFF) return false;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeAUDIO;
  // Bytes per second over bytes per block gives the sample rate: 16-bit stereo at 44100 Hz has
  // 176400 over 4.
  info.dwRate = static_cast<uint32_t>(per_second);
  info.dwScale = block;
  info.dwSampleSize = block;
  // Three quarters of a second of samples, rounded up to a multiple of four: 44100 gives 33075,
  // then 33076. In 16-bit stereo that makes a preload of 132304 bytes.
  info.dwInitialFrames = static_cast<uint32_t>((uint64_t{rate} * 3 / 4 + 3) / 4 * 4);
  PAVISTREAM stream = nullptr;
  try {
    if (AVIFileCreateStreamA(static_cast<PAVIFILE>(o->avi_file), &stream, &info) != AVIERR_OK) return false;
  } catch (...) {
    return false;
  }
  o->sound_stream = stream;
  o->preload_bytes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{info.dwInitialFrames} * block, 0xFFFFFFFF));
  OGFileSoundFormat &f = o->sound_format;
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = static_cast<uint16_t>(channels);
  f.samples_per_second = rate;
  f.bytes_per_second = static_cast<uint32_t>(per_second);
  f.block_align = static_cast<uint16_t>(block);
  f.bits_per_sample = static_cast<uint16_t>(bits);
  f.extra_size = 0;
  // The sound as long as the video, in whole blocks: 100 frames at 25 per second last 4 seconds,
  // or 705600 bytes at 176400 per second. The products come before the division, so a fraction of
  // a second is not lost early.
  const uint64_t total = uint64_t{o->frames} * o->rate_denominator * per_second / o->rate_numerator / block * block;
  // The cap is itself a multiple of the block, so a very long total still ends on a whole sample.
  o->sound_total = o->sound_remaining = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu / block * block));
  return true;
}

}  // namespace

KYR_API OGFile *OGFileCreate(void *parent_window, const char *name, uint32_t frames, uint32_t rate_numerator,
                             uint32_t rate_denominator, uint32_t width, uint32_t height, uint32_t source_pitch,
                             MessageCallback callback, uint32_t flags, uint32_t colour_flags) {
  auto *o = static_cast<OGFile *>(kyrmalloc(sizeof(OGFile)));
  if (!o) return nullptr;
  // All pointers must be null before the first failure, because fail hands the half-made record to
  // OGFileClose, which releases whatever is set.
  std::memset(o, 0, sizeof *o);
  o->callback = callback;
  o->source_pitch = source_pitch;
  o->width = width, o->height = height, o->frames = frames;
  o->rate_numerator = rate_numerator, o->rate_denominator = rate_denominator;
  const bool eight_bit = (colour_flags & 7) != 0;
  o->true_colour = eight_bit ? 0 : 1;
  o->depth = eight_bit ? 8 : 24;
  // A null text means that the reason has already been told or is to be kept quiet.
  auto fail = [&](const char *text) -> OGFile * {
    if (text) Tell(o, text, 2);
    OGFileClose(o);
    return nullptr;
  };
  // The test comes before the copies, which would otherwise cut a long name silently and create a
  // different file.
  if (!name || std::strlen(name) >= kNameRoom) return fail(kTooLong);
  Copy(o->name, sizeof o->name, name);
  Copy(o->description, sizeof o->description, name);
  o->kind = KindOf(HasExtension(name), eight_bit);
  if (o->kind == ~0u) {
    if (!(flags & OGFILE_IN_DIALOG)) Tell(o, "Unsupported output file type or color depth.", 2);
    return fail(nullptr);
  }
  if (o->kind == OGFILE_FLIC) {
    if (!MayWrite(o, name, flags)) return fail(nullptr);
    if (!rate_numerator || !rate_denominator || !kyr::ImageSizeOk(width, height)) return fail(kFlicError);
    // The time of one frame in 1/100000 second: 25 over 1 gives 4000, handed over as -4000. The
    // cap keeps a very slow rate within a signed 32-bit value.
    const int64_t duration = std::min<int64_t>(int64_t{100000} * rate_denominator / rate_numerator, INT32_MAX);
    // The width is rounded up to a multiple of four, so 318 becomes 320; PutFlic leaves the added
    // columns 0.
    o->flic = KYROFlicCreate(name, (width + 3) / 4 * 4, height, -static_cast<int32_t>(duration));
    if (!o->flic) return fail(kFlicError);
    return o;
  }
  if (o->kind == OGFILE_AVI) return CreateAvi(o, parent_window, flags) ? o : fail(nullptr);
  // true_colour keeps describing the source, so FillRows sends 8-bit pixels through the palette
  // into the 24-bit rows.
  if (o->kind == OGFILE_TGA) o->depth = 24;
  return CreateStills(o, flags) ? o : fail(nullptr);
}

KYR_API void OGFilePut(OGFile *o, const void *pixels, const uint8_t *palette) {
  if (!o || !pixels) return;
  if (o->kind < 16 && o->kind != OGFILE_FLIC) {
    if (o->image) PutStill(o, pixels, palette);
  } else if (o->kind == OGFILE_FLIC) {
    if (o->flic) PutFlic(o, pixels, palette);
  } else if (o->avi_open) {
    PutAviFrame(o, pixels, palette);
  }
}

// Tells how many bytes the next OGFilePutSound should bring. It has to be called first, as it
// makes the stream, and it moves no counter: asking twice without a put gives the same answer.
KYR_API uint32_t OGFilePutSoundAmount(OGFile *o, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (!o || !o->avi_open) return 0;
  if (!o->sound_stream && !CreateSoundStream(o, rate, bits, channels)) {
    Tell(o, kSoundError, 2);
    return 0;
  }
  // 64-bit: the 32-bit product wraps within hours of 44.1 kHz stereo.
  const uint64_t due = uint64_t{o->sound_format.bytes_per_second} * o->sound_calls * o->rate_denominator /
                           o->rate_numerator +
                       o->preload_bytes;
  // The amount due is counted from the start each time, so rounding does not add up. In 16-bit
  // stereo at 44100 Hz and 25 frames per second, the first call asks for the preload of 132304
  // bytes and the second for 7056.
  const uint64_t owed = due > o->sound_submitted ? due - o->sound_submitted : 0;
  // Near the end the remaining total limits the answer, so the caller is not asked for more sound
  // than the video lasts.
  return static_cast<uint32_t>(std::min<uint64_t>(owed, o->sound_remaining));
}

// The answer is 0 in every case; a failed write shows in the record's error field.
KYR_API uint32_t OGFilePutSound(OGFile *o, const void *sound, uint32_t bytes) {
  if (!o || !o->avi_open || !o->sound_stream || bytes == 0) return 0;
  const uint32_t block = o->sound_format.block_align;
  // A sample covers all channels: 7056 bytes with a block of 4 are 1764 samples. The stream
  // position counts these, while the submitted and remaining amounts count bytes.
  int32_t samples = static_cast<int32_t>(bytes / block);
  auto *stream = static_cast<PAVISTREAM>(o->sound_stream);
  try {
    if (AVIStreamSetFormat(stream, static_cast<int32_t>(o->sound_position), &o->sound_format, 18) != AVIERR_OK) {
      o->error = 1;
    } else {
      int32_t written = 0;
      if (AVIStreamWrite(stream, static_cast<int32_t>(o->sound_position), samples, sound,
                         static_cast<int32_t>(bytes), 0, nullptr, &written) != AVIERR_OK)
        o->error = 1;
      if (written > 0) o->bytes_written += static_cast<uint64_t>(written);
    }
  } catch (...) {
    TellOnce(o, g_sound_crash_told, kCrashSound);
    // After a crash the position stays, so the next sound takes the place of the lost one. The
    // bytes still count as submitted, and the amounts asked for later do not grow to make up for
    // them.
    samples = 0;
  }
  o->sound_position += static_cast<uint32_t>(samples);
  o->sound_submitted += bytes;
  // The min keeps the unsigned remainder from wrapping when the caller brings more than was asked.
  o->sound_remaining -= std::min(bytes, o->sound_remaining);
  o->sound_calls += 1;
  return 0;
}

KYR_API uint64_t OGFileClose(OGFile *o) {
  if (!o) return 0;
  // This sum is the answer for stills. A FLIC's size comes from its own close, and an AVI's from
  // the disk.
  uint64_t bytes = o->bytes_written;
  if (o->flic) {
    bytes = KYROFlicClose(o->flic);
  } else if (o->avi_open || o->avi_file) {
    // An exception from a codec or the file layer ends here, so the memory below is still freed.
    try {
      ReleaseAvi(o);
    } catch (...) {
    }
    // The size is read after the release, when the AVI has been finished on disk, and before the
    // record with the name is wiped.
    if (o->avi_open) bytes = kyrfilesize(o->name);
  }
  if (o->image) freeimage(o->image);
  kyrfree(o->bitmap);
  std::memset(o, 0, sizeof *o);
  kyrfree(o);
  return bytes;
}
